// Disk images against the outside tools that convert the same image, in one run, as ratios (ours /
// theirs by speed, that is their elapsed time over ours: above 1, ours is faster). VHD side, on one dynamic
// image with every other 2 MiB block written:
//   read:  the image into a raw file, ours with synchronous 1 MiB reads and with asynchronous reads
//          at queue depth 8 (written out in order, as qemu-img convert writes without -W), against
//          qemu-img convert -f vpc -O raw (its default 8 requests in flight) and dd of the equal raw
//          image;
//   write: the raw image into a new dynamic image, ours made by our own code and written through our
//          disk, against qemu-img convert -f raw -O vpc and dd into a raw file (one dd copy of the
//          raw image serves both); both sides create their image inside the timing.
// VHDX side, on one dynamic image of 32 MiB blocks with every other block written by qemu-io (a byte
// pattern of its own in every MiB):
//   read:  as for VHD, against qemu-img convert -f vhdx -O raw and the dd raw copy;
//   write: the raw image into a new file of ours (CreateVhdxDiskFile, then our writes) against
//          qemu-img convert -f raw -O vhdx and the dd raw copy;
//   random: 4 KiB allocating writes at offsets drawn from one seed into a new dynamic image, ours
//          against qemu-io with the same writes, each image made (ours by our code, qemu-io's by
//          qemu-img create) and synced before its side's timing; MB/s are of the 4 KiB pages written,
//          and the writes per second are printed beside them. The VHD side has the same row, into a
//          new dynamic VHD of 2 MiB blocks.
// Both formats, writers: 64 KiB writes at the seeded offsets, moved into the blocks that hold data
// (none allocates), through our disk with two threads beside that read 4 KiB at random offsets
// synchronously without pause until the writes end, against the same writes alone; both sides ours.
// A writer waits only for the reads inside the disk when it asks (never for the readers that come
// after it), so the writes beside readers keep about half the rate of the writes alone or more; the
// reads are small, so that the row shows what the lock's order costs a writer more than how the
// device shares itself between the sides.
// Direct I/O on every side: our files through the aligned (O_DIRECT) file objects, qemu-img -t none -T none,
// dd iflag/oflag=direct. The raw outputs are sparse, sized first and synced on every side: qemu-img
// convert sets the new file's size and leaves zero ranges as holes, ours does the same (the size set
// first, all-zero 1 MiB pieces not written, fdatasync at the end), and dd writes into a file given its
// length beforehand with conv=notrunc,sparse,fdatasync. The inputs are synced to disk before the first
// timed run. Every side runs as a child process (ours through this binary with --side): its elapsed
// time runs from its spawn to the return of wait4 (its process start counts against it, on every side,
// dd's included), and its CPU time, peak resident set and written bytes come from its own wait4
// record. Each side's fsync
// and fdatasync calls are counted in one more run of it under strace, before the timed runs and never
// timed (strace stops the child at each of them; it reports through a pipe, so that its own output
// adds no bytes written). Each side runs --runs times timed; within a run the sides of one comparison
// take turns, the first of them changing from run to run, so that a change of load hits them alike;
// a multiple of the number of sides (4 for the reads, 2 for the writes) puts every side in every
// place of the turn equally often. The median run by elapsed time (of an even count the faster of the
// middle two: the same rank on every side) is printed and used in the ratios, beside each side's
// written bytes (unrounded) and flush count, and for the writes the number of blocks with data the
// image gets. After the timed runs, our read outputs are compared with the raw image and our written
// images are checked with qemu-img check (VHDX; qemu-img checks no VHD) and compared with the raw
// image by qemu-img compare (untimed).
// Its options and their defaults: disk_image_bench --help. It needs about four times the image size
// free in the folder; every file is removed at the end. A folder where qemu-io would leave bytes after
// a VHD's footer is refused before anything runs (FolderFault).

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/make_shared.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/command_line.h"
#include "bench/fio_run.h"
#include "disk/vhd/dyn_vhd_create.h"
#include "disk/vhd/vhd_creation_settings.h"
#include "disk/vhd/vhd_disk.h"
#include "disk/vhd/vhd_geometry.h"
#include "disk/vhdx/detail/vhdx_scheme.h"
#include "disk/vhdx/vhdx_create.h"
#include "disk/vhdx/vhdx_disk.h"
#include "fs/filesys/host_file_aligned.h"

extern char** environ;

namespace {

constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kVhdBlock = 2 * kMiB;
constexpr uint32_t kQueueDepth = 8;
constexpr uint64_t kVhdxBlock = 32 * kMiB;
constexpr uint64_t kRandomSeed = 20261218;
// The writes and the reads of the writers rows.
constexpr uint64_t kWritersWrite = 65536;
constexpr uint64_t kWritersRead = 4096;

struct side_result_t {
    std::string name;
    double seconds = 0;
    double cpuSeconds = 0;
    uint64_t peakRssKiB = 0;
    uint64_t bytesWritten = 0;
    uint64_t fsyncs = 0;
};

// Starts args as a child; with trace >= 0, that descriptor becomes the child's descriptor 3.
pid_t Spawn(std::vector<std::string> args, int trace) {
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    if (trace >= 0) ::posix_spawn_file_actions_adddup2(&actions, trace, 3);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + args.front());
    return pid;
}

// Waits for the child and fails unless it ended well.
rusage Wait(pid_t pid, const std::string& name) {
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) throw std::runtime_error("wait4 failed");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(name + " failed");
    return usage;
}

// Runs command as a child and measures it: elapsed time, and CPU time, peak resident set and bytes
// written from its wait4 record. Nothing else runs with it, so the figures are the side's own.
side_result_t Measure(const std::string& name, const std::vector<std::string>& command) {
    side_result_t result;
    result.name = name;
    const auto began = std::chrono::steady_clock::now();
    const rusage usage = Wait(Spawn(command, -1), name);
    result.seconds = bench::SecondsOf(began);
    result.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                        usage.ru_stime.tv_usec / 1e6;
    result.peakRssKiB = static_cast<uint64_t>(usage.ru_maxrss);
    result.bytesWritten = static_cast<uint64_t>(usage.ru_oublock) * 512;
    return result;
}

// Counts the fsync and fdatasync calls of one run of command, all its threads and children, under
// strace. strace stops the child at each of those calls, so this run is never one of the timed ones.
// strace writes its lines into a pipe of ours (its descriptor 3), not into a file of the disk.
uint64_t CountFlushes(const std::string& name, const std::vector<std::string>& command) {
    std::vector<std::string> args{"strace", "-f",       "--seccomp-bpf", "-qq", "-e", "trace=fsync,fdatasync",
                                  "-o",     "/dev/fd/3"};
    args.insert(args.end(), command.begin(), command.end());
    int trace[2];
    if (::pipe2(trace, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    pid_t pid = 0;
    try {
        pid = Spawn(args, trace[1]);
    } catch (...) {
        ::close(trace[0]);
        ::close(trace[1]);
        throw;
    }
    ::close(trace[1]);
    // Until every holder of the pipe's other end has ended.
    std::string lines;
    char chunk[4096];
    for (ssize_t n; (n = ::read(trace[0], chunk, sizeof chunk)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        lines.append(chunk, static_cast<size_t>(n));
    }
    ::close(trace[0]);
    Wait(pid, name + " under strace");
    uint64_t flushes = 0;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);)
        if (line.find("fsync(") != std::string::npos || line.find("fdatasync(") != std::string::npos)
            ++flushes;
    return flushes;
}

void Print(const side_result_t& r, uint64_t bytes) {
    const double gib = static_cast<double>(bytes) / (1024.0 * kMiB);
    std::printf(
        "  %-28s %10.2f MB/s  %8.4f CPU s/GiB  %8llu KiB peak RSS  %12llu bytes written  %4llu fsync\n",
        r.name.c_str(), bytes / r.seconds / 1e6, r.cpuSeconds / gib,
        static_cast<unsigned long long>(r.peakRssKiB), static_cast<unsigned long long>(r.bytesWritten),
        static_cast<unsigned long long>(r.fsyncs));
}

void Ratio(const char* what, const side_result_t& ours, const side_result_t& theirs) {
    std::printf("  %-40s %6.2f\n", what, theirs.seconds / ours.seconds);
}

struct aligned_free_t {
    void operator()(void* p) const { std::free(p); }
};
using aligned_buffer_t = std::unique_ptr<char, aligned_free_t>;

aligned_buffer_t Aligned(size_t size) {
    void* p = nullptr;
    if (::posix_memalign(&p, 4096, size) != 0) throw std::bad_alloc();
    return aligned_buffer_t(static_cast<char*>(p));
}

int OpenDirect(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_DIRECT | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    return fd;
}

void WriteAllAt(int fd, const char* data, size_t size, uint64_t offset) {
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(offset + done));
        if (n <= 0) throw std::runtime_error(std::string("pwrite: ") + std::strerror(errno));
        done += static_cast<size_t>(n);
    }
}

using our_disk_t = boost::shared_ptr<io::disk::flushable_disk_t>;

bool IsVhdx(const std::string& path) {
    return std::filesystem::path(path).extension() == ".vhdx";
}

our_disk_t OpenOurs(const std::string& path, bool readOnly, bool async) {
    const std::filesystem::path p(path);
    // The aligned files: direct I/O with bounce blocks for the unit's sub-sector structure reads.
    filesys::filesys_browser_ptr_t browser =
        boost::make_shared<filesys::host_file_browser_aligned_t>(p.parent_path().wstring(), readOnly, async);
    if (IsVhdx(path)) {
        auto disk = boost::make_shared<disklib::vhdx::CVhdxDisk>();
        disk->DiskOpen(browser, p.wstring());
        return disk;
    }
    return boost::make_shared<disklib::vhd::CVhdDisk>(browser, p.wstring());
}

// A new dynamic VHDX file of 32 MiB blocks and 512-byte sectors.
void CreateOurVhdx(const std::string& path, uint64_t bytes) {
    auto scheme = boost::make_shared<disklib::vhdx::detail::CVhdxScheme>();
    scheme->FromString("{v7.0}:" + std::to_string(bytes) + ":" + std::to_string(kVhdxBlock) + ":" +
                       std::to_string((bytes + kVhdxBlock - 1) / kVhdxBlock) +
                       ":512:4096:{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}:" +
                       disklib::vhdx::detail::VhdxDiskTypeName(disklib::vhdx::detail::VhdxDiskDynamic) +
                       ":0");
    disklib::vhdx::CreateVhdxDiskFile(std::filesystem::path(path).wstring(), scheme, guid::guid_t());
}

// The offsets of the random 4 KiB writes, the same for every side.
std::vector<uint64_t> RandomOffsets(uint64_t bytes, size_t count) {
    return bench::RandomOffsets(kRandomSeed, count, bytes, 4096);
}

// How many blocks of blockSize the random writes fall into: the blocks they allocate.
uint64_t BlocksTouched(const std::vector<uint64_t>& offsets, uint64_t blockSize) {
    std::set<uint64_t> blocks;
    for (const uint64_t offset : offsets)
        blocks.insert(offset / blockSize);
    return blocks.size();
}

// The raw output of a read, as qemu-img convert makes it: the new file's size is set first and the
// pieces that are all zeros stay holes.
class raw_sink_t {
public:
    raw_sink_t(const std::string& path, uint64_t size)
        : m_fd(OpenDirect(path, O_WRONLY | O_CREAT | O_TRUNC)) {
        if (::ftruncate(m_fd, static_cast<off_t>(size)) != 0) {
            const int error = errno;
            ::close(m_fd);  // no destructor runs for a constructor that throws
            throw std::runtime_error(std::string("ftruncate: ") + std::strerror(error));
        }
    }
    ~raw_sink_t() { ::close(m_fd); }
    raw_sink_t(const raw_sink_t&) = delete;
    raw_sink_t& operator=(const raw_sink_t&) = delete;

    void Put(const char* data, size_t size, uint64_t offset) {
        const bool zeros = size == 0 || (data[0] == 0 && std::memcmp(data, data + 1, size - 1) == 0);
        if (!zeros) WriteAllAt(m_fd, data, size, offset);
    }
    void Sync() { ::fdatasync(m_fd); }

private:
    int m_fd;
};

// Our side of the read: the image's bytes into a raw file.
void OursReadSync(const std::string& image, const std::string& out) {
    const auto disk = OpenOurs(image, true, false);
    const uint64_t size = disk->GetDiskSize();
    raw_sink_t sink(out, size);
    auto buffer = Aligned(kMiB);
    for (uint64_t offset = 0; offset < size; offset += kMiB) {
        const size_t n = std::min<uint64_t>(kMiB, size - offset);
        disk->Read(offset, n, buffer.get());
        sink.Put(buffer.get(), n, offset);
    }
    sink.Sync();
}

// Keeps kQueueDepth reads in flight and writes the output in order, as qemu-img convert does without
// -W: a completed read waits for the ones before it, and its buffer goes to the next read only once
// written.
void OursReadAsync(const std::string& image, const std::string& out) {
    const auto disk = OpenOurs(image, true, true);
    const auto asyncDisk = boost::dynamic_pointer_cast<io::disk::IAsyncIoDisk>(disk);
    if (!asyncDisk) throw std::runtime_error("the disk has no asynchronous reads");
    const uint64_t size = disk->GetDiskSize();
    raw_sink_t sink(out, size);
    struct slot_t : io::disk::IAsyncIoTask {
        std::mutex* mutex = nullptr;
        std::condition_variable* done = nullptr;
        std::vector<size_t>* finished = nullptr;
        size_t index = 0;
        std::atomic<bool> failed{false};
        void Complete() override { Finish(); }
        void Failed(const std::exception& e) override {
            std::fprintf(stderr, "read failed: %s\n", e.what());
            failed = true;
            Finish();
        }
        void Finish() {
            std::lock_guard<std::mutex> lock(*mutex);
            finished->push_back(index);
            done->notify_one();
        }
    };
    std::mutex mutex;
    std::condition_variable done;
    std::vector<size_t> finished;
    std::vector<aligned_buffer_t> buffers;
    std::vector<uint64_t> offsets(kQueueDepth);
    std::vector<boost::shared_ptr<slot_t>> slots;
    for (uint32_t i = 0; i < kQueueDepth; ++i) {
        buffers.push_back(Aligned(kMiB));
        auto slot = boost::make_shared<slot_t>();
        slot->mutex = &mutex;
        slot->done = &done;
        slot->finished = &finished;
        slot->index = i;
        slots.push_back(slot);
    }
    uint64_t next = 0;
    size_t inFlight = 0;
    auto start = [&](size_t i) {
        offsets[i] = next;
        asyncDisk->ReadAsync(next, std::min<uint64_t>(kMiB, size - next), buffers[i].get(), slots[i]);
        next += kMiB;
        ++inFlight;
    };
    for (size_t i = 0; i < kQueueDepth && next < size; ++i)
        start(i);
    // Completed reads by their offset, waiting for the output to reach them.
    std::map<uint64_t, size_t> completed;
    uint64_t written = 0;
    while (inFlight > 0) {
        std::vector<size_t> ready;
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (!done.wait_for(lock, std::chrono::seconds(60), [&] { return !finished.empty(); }))
                throw std::runtime_error("a read did not complete within 60 s");
            ready.swap(finished);
        }
        for (size_t i : ready) {
            --inFlight;
            if (slots[i]->failed) throw std::runtime_error("read failed");
            completed.emplace(offsets[i], i);
        }
        for (auto head = completed.begin(); head != completed.end() && head->first == written;
             head = completed.begin()) {
            const size_t i = head->second;
            completed.erase(head);
            sink.Put(buffers[i].get(), std::min<uint64_t>(kMiB, size - written), written);
            written += kMiB;
            if (next < size) start(i);
        }
    }
    sink.Sync();
}

// A new dynamic VHD of 2 MiB blocks, made by our own code.
void CreateOurVhd(const std::string& path, uint64_t bytes) {
    disklib::vhd::dyn::CreateDynamicVhd(
        util::str_t(path),
        disklib::vhd::vhd_creation_spec_t::MakeDynamic(guid::guid_t::Create(), bytes, 0,
                                                       disklib::vhd::detail::CalcGeometry(bytes), kVhdBlock));
}

// Our side of the write: the raw file into a new dynamic image made here first.
void OursWrite(const std::string& raw, const std::string& image) {
    const uint64_t rawSize = std::filesystem::file_size(raw);
    if (IsVhdx(image))
        CreateOurVhdx(image, rawSize);
    else
        CreateOurVhd(image, rawSize);
    const auto disk = OpenOurs(image, false, false);
    const uint64_t size = disk->GetDiskSize();
    const int fd = OpenDirect(raw, O_RDONLY);
    auto buffer = Aligned(kMiB);
    for (uint64_t offset = 0; offset < size; offset += kMiB) {
        const size_t n = std::min<uint64_t>(kMiB, size - offset);
        if (::pread(fd, buffer.get(), n, static_cast<off_t>(offset)) != static_cast<ssize_t>(n))
            throw std::runtime_error("short read of the raw image");
        disk->Write(offset, n, buffer.get());
    }
    disk->Flush();
    ::close(fd);
}

// Our side of the random writes: 4 KiB pages at the seeded offsets into a new dynamic VHD or VHDX
// made beforehand.
void OursRandom(const std::string& image, uint64_t bytes, size_t count) {
    const auto disk = OpenOurs(image, false, false);
    auto page = Aligned(4096);
    std::memset(page.get(), 0x72, 4096);
    for (uint64_t offset : RandomOffsets(bytes, count))
        disk->Write(offset, 4096, page.get());
    disk->Flush();
}

// Our side of the writes beside readers: 64 KiB writes at the seeded offsets, each moved into the
// block of the image that holds data at or before it (every other block from the first holds data),
// so that no write allocates and every run finds the image as the last one left it; then a flush.
// Meanwhile `readers` threads read 4 KiB at random offsets of the disk, synchronously and without
// pause, until the writes and the flush are done. With no readers, the same writes alone.
void OursWriters(const std::string& image, uint64_t bytes, size_t count, uint64_t readers) {
    const auto disk = OpenOurs(image, false, false);
    const uint64_t block = IsVhdx(image) ? kVhdxBlock : kVhdBlock;
    const uint64_t pieces = disk->GetDiskSize() / kWritersRead;
    std::atomic<bool> done{false};
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (uint64_t r = 0; r < readers; ++r)
        threads.emplace_back([&, r] {
            auto buffer = Aligned(kWritersRead);
            std::mt19937_64 random(kRandomSeed + 1 + r);
            try {
                while (!done)
                    disk->Read((random() % pieces) * kWritersRead, kWritersRead, buffer.get());
            } catch (const std::exception& e) {
                std::fprintf(stderr, "a read beside the writes failed: %s\n", e.what());
                failed = true;
            }
        });
    auto page = Aligned(kWritersWrite);
    std::memset(page.get(), 0x57, kWritersWrite);
    try {
        for (const uint64_t offset : RandomOffsets(bytes, count))
            disk->Write(offset / block / 2 * 2 * block + offset % block / kWritersWrite * kWritersWrite,
                        kWritersWrite, page.get());
        disk->Flush();
    } catch (...) {
        done = true;
        for (auto& thread : threads)
            thread.join();
        throw;
    }
    done = true;
    for (auto& thread : threads)
        thread.join();
    if (failed) throw std::runtime_error("a read beside the writes failed");
}

void Run(const std::vector<std::string>& command) {
    Wait(Spawn(command, -1), "failed: " + command.front() + " " + (command.size() > 1 ? command[1] : ""));
}

// One side of a comparison: its command, and what must be done before each run (outside the timing).
struct side_t {
    std::string name;
    std::vector<std::string> command;
    std::function<void()> before;
};

// Runs every side once under strace to count its flushes (untimed), then `runs` times timed, the
// sides taking turns and the first of them changing from run to run, and prints each side's median
// run with its flush count; MB/s are over `bytes`.
std::vector<side_result_t> Compare(const std::vector<side_t>& sides, size_t runs, uint64_t bytes) {
    std::vector<uint64_t> flushes;
    for (const side_t& side : sides) {
        if (side.before) side.before();
        flushes.push_back(CountFlushes(side.name, side.command));
    }
    std::vector<std::vector<side_result_t>> all(sides.size());
    for (size_t run = 0; run < runs; ++run)
        for (size_t turn = 0; turn < sides.size(); ++turn) {
            const size_t i = (turn + run) % sides.size();
            if (sides[i].before) sides[i].before();
            all[i].push_back(Measure(sides[i].name, sides[i].command));
        }
    std::vector<side_result_t> medians;
    for (size_t i = 0; i < all.size(); ++i) {
        auto& results = all[i];
        std::sort(results.begin(), results.end(),
                  [](const side_result_t& a, const side_result_t& b) { return a.seconds < b.seconds; });
        medians.push_back(results[(results.size() - 1) / 2]);
        medians.back().fsyncs = flushes[i];
        Print(medians.back(), bytes);
        std::printf("    %-26s", "elapsed of each run, s:");
        for (const auto& result : results)
            std::printf(" %.3f", result.seconds);
        std::printf("\n");
    }
    return medians;
}

// Runs a check untimed; a failed one is printed and counted, and the benchmark fails at the end.
int g_failedChecks = 0;
void Check(const std::string& what, const std::vector<std::string>& command) {
    try {
        Run(command);
        std::printf("    check: %s: yes\n", what.c_str());
    } catch (const std::exception&) {
        std::printf("    check: %s: NO\n", what.c_str());
        ++g_failedChecks;
    }
}

// Our read output holds the raw image's bytes (holes read as zeros).
void CheckSame(const std::string& name, const std::string& ours, const std::string& equal) {
    Check(name + " output equals the raw image", {"cmp", "-s", ours, equal});
}

// Our written image is consistent to qemu (where qemu-img checks the format: not vpc) and holds the
// raw image's bytes as qemu reads them.
void CheckImage(const std::string& image, const char* format, const std::string& raw) {
    if (std::strcmp(format, "vpc") != 0)
        Check("qemu-img check of our image", {"qemu-img", "check", "-q", "-f", format, image});
    Check("our image equals the raw image (qemu-img compare)",
          {"qemu-img", "compare", "-q", "-f", format, "-F", "raw", image, raw});
}

void RemoveFile(const std::string& path) {
    std::filesystem::remove(path);
}

// A new empty file of size bytes (a hole), synced, as a sink whose length is set before its first
// write.
void MakeSizedFile(const std::string& path, uint64_t size) {
    RemoveFile(path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    const bool sized = ::ftruncate(fd, static_cast<off_t>(size)) == 0 && ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!sized) throw std::runtime_error("cannot size " + path + ": " + std::strerror(error));
}

// Syncs a file that an untimed step made, so that no timed side pays for its write-back.
void SyncFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    const bool synced = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!synced) throw std::runtime_error("cannot sync " + path + ": " + std::strerror(error));
}

// Why the work folder cannot hold the VHD rows, or nothing when it can. Both the aligned file objects
// and qemu -t none open its files with O_DIRECT. On some file systems (tmpfs, whose direct I/O takes
// any size, among them) qemu-io -t none writes the end of a dynamic VHD in a 4 KiB piece and leaves
// 1 KiB after its footer, while our VHD reader takes the footer from the file's last 512 bytes, where
// a dynamic VHD keeps it: every VHD side would fail on the footer's CRC. So a small image is made
// there the way the VHD input is made, and its end looked at.
std::string FolderFault(const std::string& work) {
    const std::string probe = work + "/probe.vhd";
    const int fd = ::open((work + "/probe.direct").c_str(), O_WRONLY | O_CREAT | O_DIRECT | O_CLOEXEC, 0644);
    if (fd < 0) return std::string("it does not take O_DIRECT (") + std::strerror(errno) + ")";
    ::close(fd);
    Run({"qemu-img", "create", "-q", "-f", "vpc", "-o", "subformat=dynamic,force_size=on", probe, "4M"});
    Run({"qemu-io", "-f", "vpc", "-t", "none", "-c", "write -q -P 1 0 512", probe});
    std::ifstream in(probe, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t footer = bytes.rfind("conectix");
    if (footer == std::string::npos) return "qemu-io -t none wrote a VHD without a footer there";
    if (footer + 512 > bytes.size()) return "qemu-io -t none cut a dynamic VHD's footer short there";
    const size_t after = bytes.size() - footer - 512;
    if (after == 0) return "";
    return "qemu-io -t none leaves " + std::to_string(after) +
           " bytes after a dynamic VHD's footer there (it writes the image's end in a 4 KiB piece, as on "
           "tmpfs), and our VHD reader takes the footer from the file's last 512 bytes: pass a folder on a "
           "disk file system such as ext4";
}

// The read sides of one image format, into raw files: ours synchronous and at queue depth 8,
// qemu-img convert and the dd copy of the raw equal (the floor). Every output is checked against
// the raw equal and removed; the results come in that order.
std::vector<side_result_t> CompareReads(const std::string& self, const char* format, const std::string& image,
                                        const std::string& equal, size_t runs, uint64_t bytes,
                                        const std::string& work) {
    const std::string outSync = work + "/out-sync.raw";
    const std::string outAsync = work + "/out-async.raw";
    const std::string outQemu = work + "/out-qemu.raw";
    const std::string outDd = work + "/out-dd.raw";
    const uint64_t outSize = std::filesystem::file_size(equal);
    const auto remove = [](const std::string& path) { return [path] { RemoveFile(path); }; };
    std::printf("read (image to raw file):\n");
    const auto read =
        Compare({{"ours sync 1 MiB",
                  {self, "--side", "read-sync", "--from", image, "--to", outSync},
                  remove(outSync)},
                 {"ours async QD8",
                  {self, "--side", "read-async", "--from", image, "--to", outAsync},
                  remove(outAsync)},
                 {"qemu-img convert",
                  {"qemu-img", "convert", "-t", "none", "-T", "none", "-m", "8", "-f", format, "-O", "raw",
                   image, outQemu},
                  remove(outQemu)},
                 // The others set their output's length before they write it (an ftruncate of the
                 // new file, inside their timing): dd gets a file of that length (untimed), which
                 // it keeps (notrunc), so that none of its writes passes the end of the file.
                 {"dd raw copy",
                  {"dd", "if=" + equal, "of=" + outDd, "bs=1M", "iflag=direct", "oflag=direct",
                   "conv=notrunc,sparse,fdatasync", "status=none"},
                  [outDd, outSize] { MakeSizedFile(outDd, outSize); }}},
                runs, bytes);
    CheckSame("ours sync", outSync, equal);
    CheckSame("ours async", outAsync, equal);
    for (const auto& path : {outSync, outAsync, outQemu, outDd})
        RemoveFile(path);
    return read;
}

// The writes of OursWriters into an image that holds data in every other block, with two readers
// beside and alone; both sides are ours, and the results come in that order.
std::vector<side_result_t> CompareWriters(const std::string& self, const std::string& image, uint64_t mib,
                                          uint64_t writes, size_t runs) {
    std::printf("writers (random 64 KiB writes into the blocks that hold data, %llu, one seed):\n",
                static_cast<unsigned long long>(writes));
    const auto side = [&](const char* readers) {
        return std::vector<std::string>{self,
                                        "--side",
                                        "writers",
                                        "--to",
                                        image,
                                        "--mib",
                                        std::to_string(mib),
                                        "--writes",
                                        std::to_string(writes),
                                        "--readers",
                                        readers};
    };
    const auto result = Compare({{"beside two readers", side("2"), {}}, {"alone", side("0"), {}}}, runs,
                                static_cast<uint64_t>(writes) * kWritersWrite);
    Ratio("writes beside two readers / alone", result[0], result[1]);
    return result;
}

// The random allocating writes into a new dynamic image of the format ("vpc" or "vhdx"), ours
// against qemu-io with the same writes and a final flush. Both images are made before their side's
// timing, ours by makeOurs and qemu-io's by create, and synced: the row times the allocating writes
// and the final flush alone, and no side pays for starting a second program. Checked afterwards:
// qemu-img check of our image (VHDX; qemu has no check for vpc) and our image equals qemu-io's.
std::vector<side_result_t> CompareRandom(const std::string& self, const std::string& format,
                                         const std::string& ours, const std::string& theirs, uint64_t bytes,
                                         uint64_t writes, uint64_t runs,
                                         const std::function<void()>& makeOurs,
                                         const std::vector<std::string>& create) {
    std::printf("random 4 KiB allocating writes (%llu, one seed):\n",
                static_cast<unsigned long long>(writes));
    std::vector<std::string> rio{"qemu-io", "-f", format, "-t", "none"};
    for (uint64_t offset : RandomOffsets(bytes, writes)) {
        rio.push_back("-c");
        rio.push_back("write -q -P 0x72 " + std::to_string(offset) + " 4096");
    }
    rio.push_back("-c");
    rio.push_back("flush");
    rio.push_back(theirs);
    const auto random = Compare({{"ours",
                                  {self, "--side", "random", "--to", ours, "--mib",
                                   std::to_string(bytes / kMiB), "--writes", std::to_string(writes)},
                                  [ours, makeOurs] {
                                      RemoveFile(ours);
                                      makeOurs();
                                      SyncFile(ours);
                                  }},
                                 {"qemu-io", rio,
                                  [theirs, create] {
                                      RemoveFile(theirs);
                                      Run(create);
                                      SyncFile(theirs);
                                  }}},
                                runs, writes * 4096);
    const auto perSecond = [writes](const side_result_t& side) {
        return side.seconds > 0 ? static_cast<double>(writes) / side.seconds : 0.0;
    };
    std::printf("    allocating writes per second: ours %.0f, qemu-io %.0f\n", perSecond(random[0]),
                perSecond(random[1]));
    std::printf("    file size: ours %llu bytes, qemu-io %llu bytes\n",
                static_cast<unsigned long long>(std::filesystem::file_size(ours)),
                static_cast<unsigned long long>(std::filesystem::file_size(theirs)));
    if (format == "vhdx")
        Check("qemu-img check of our image", {"qemu-img", "check", "-q", "-f", format, ours});
    Check("our image equals qemu-io's (qemu-img compare)",
          {"qemu-img", "compare", "-q", "-f", format, "-F", format, ours, theirs});
    return random;
}

// The ratios of one format: the reads of CompareReads and the write (ours, qemu-img).
void PrintRatios(const std::vector<side_result_t>& read, const std::vector<side_result_t>& write) {
    std::printf("ratios (ours / theirs by speed: their elapsed time over ours; above 1: ours is faster):\n");
    Ratio("read sync / qemu-img", read[0], read[2]);
    Ratio("read sync / dd", read[0], read[3]);
    Ratio("read async QD8 / qemu-img", read[1], read[2]);
    Ratio("read async QD8 / dd", read[1], read[3]);
    Ratio("write / qemu-img", write[0], write[1]);
    Ratio("write / dd", write[0], read[3]);
}

int Main(int argc, char** argv) {
    std::string dir, side, from, to;
    uint64_t mib = 1024, writes = 2048, runs = 4, readers = 0;
    bench::command_line_t line(
        "disk_image_bench",
        "A dynamic VHD and VHDX read into raw files and raw files written into new dynamic images "
        "through our\ndisks, against qemu-img convert and dd; random allocating VHD and VHDX writes "
        "against qemu-io; writes\nbeside two synchronous readers against the same writes alone. Every side "
        "is a child process\n(ours: this program with --side).");
    line.TemporaryFolder("--dir", dir,
                         "where the images are made: a disk file system that takes O_DIRECT (not tmpfs), "
                         "with four times --mib free")
        .Count("--mib", mib, "MiB of each image, in whole VHD blocks of 2 MiB", 64, 1 << 20, 2)
        .Count("--writes", writes,
               "random 4 KiB writes into each new image, and the 64 KiB writes of each writers comparison", 1,
               1 << 20)
        .Count("--runs", runs, "timed runs of each side, by turns", 1, 1000)
        .Choice("--side", side, {"read-sync", "read-async", "write", "random", "writers"},
                "runs one of our sides, as the benchmark starts it: --from the image or raw file, --to the "
                "output")
        .Text("--from", from, "file", "the input of --side")
        .Text("--to", to, "file", "the output of --side")
        .Count("--readers", readers, "synchronous readers beside the writes of --side writers", 0, 16);
    if (const auto status = line.Parse(argc, argv)) return *status;
    if (!side.empty()) {
        const bool toOnly = side == "random" || side == "writers";
        if (to.empty() || (!toOnly && from.empty()))
            return line.Refuse("--side " + side + " needs " + (toOnly ? "--to" : "--from and --to"));
        if (side == "read-sync")
            OursReadSync(from, to);
        else if (side == "read-async")
            OursReadAsync(from, to);
        else if (side == "write")
            OursWrite(from, to);
        else if (side == "writers")
            OursWriters(to, mib * kMiB, writes, readers);
        else
            OursRandom(to, mib * kMiB, writes);
        return 0;
    }
    if (!from.empty() || !to.empty()) return line.Refuse("--from and --to go with --side");
    const uint64_t bytes = mib * kMiB;
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const std::string work = dir + "/disk_image_bench." + std::to_string(::getpid());
    std::filesystem::create_directories(work);
    const std::string image = work + "/image.vhd";
    const std::string equal = work + "/equal.raw";
    const std::string target = work + "/target.vhd";
    const std::string qemuTarget = work + "/qemu-target.vhd";
    const std::string size = std::to_string(mib) + "M";
    const auto remove = [](const std::string& path) { return [path] { RemoveFile(path); }; };
    try {
        if (const std::string fault = FolderFault(work); !fault.empty()) {
            std::filesystem::remove_all(work);
            return line.Refuse("--dir " + dir + ": " + fault);
        }
        std::printf("disk_image_bench: %llu runs of each side, median by elapsed time\n",
                    static_cast<unsigned long long>(runs));
        std::printf("disk_image_bench: VHD, %llu MiB dynamic image, every other 2 MiB block written\n",
                    static_cast<unsigned long long>(mib));
        Run({"qemu-img", "create", "-q", "-f", "vpc", "-o", "subformat=dynamic,force_size=on", image, size});
        std::vector<std::string> io{"qemu-io", "-f", "vpc", "-t", "none"};
        for (uint64_t block = 0; block * kVhdBlock < bytes; block += 2) {
            io.push_back("-c");
            io.push_back("write -q -P " + std::to_string(block % 251 + 1) + " " +
                         std::to_string(block * kVhdBlock) + " " + std::to_string(kVhdBlock));
        }
        io.push_back(image);
        Run(io);
        Run({"qemu-img", "convert", "-f", "vpc", "-O", "raw", image, equal});
        // The tools write through the page cache: the inputs go to disk before the first timed run, so
        // that no side pays for their write-back.
        Run({"sync"});

        // The raw copy is the floor of both directions: the same bytes read from one file and written
        // to another.
        const auto read = CompareReads(self, "vpc", image, equal, runs, bytes, work);

        std::printf("write (raw file into a dynamic image):\n");
        const auto write = Compare(
            {{"ours sync 1 MiB", {self, "--side", "write", "--from", equal, "--to", target}, remove(target)},
             {"qemu-img convert",
              {"qemu-img", "convert", "-t", "none", "-T", "none", "-f", "raw", "-O", "vpc", "-o",
               "subformat=dynamic,force_size=on", equal, qemuTarget},
              remove(qemuTarget)}},
            runs, bytes);
        CheckImage(target, "vpc", equal);
        RemoveFile(target);
        RemoveFile(qemuTarget);

        const auto vhdRandom = CompareRandom(self, "vpc", target, qemuTarget, bytes, writes, runs,
                                             [target, bytes] { CreateOurVhd(target, bytes); },
                                             {"qemu-img", "create", "-q", "-f", "vpc", "-o",
                                              "subformat=dynamic,force_size=on", qemuTarget, size});
        RemoveFile(target);
        RemoveFile(qemuTarget);

        PrintRatios(read, write);
        Ratio("random writes / qemu-io", vhdRandom[0], vhdRandom[1]);
        const auto writers = CompareWriters(self, image, mib, writes, runs);

        const std::string vhdx = work + "/image.vhdx";
        const std::string vhdxTarget = work + "/target.vhdx";
        const std::string vhdxQemuTarget = work + "/qemu-target.vhdx";
        std::printf("disk_image_bench: VHDX, %llu MiB dynamic image, every other 32 MiB block written\n",
                    static_cast<unsigned long long>(mib));
        Run({"qemu-img", "create", "-q", "-f", "vhdx", "-o", "subformat=dynamic,block_size=32M", vhdx, size});
        // A pattern of its own for every MiB, so that a read that lands in the wrong place shows.
        std::vector<std::string> xio{"qemu-io", "-f", "vhdx", "-t", "none"};
        for (uint64_t block = 0; block * kVhdxBlock < bytes; block += 2)
            for (uint64_t at = block * kVhdxBlock; at < std::min(bytes, (block + 1) * kVhdxBlock);
                 at += kMiB) {
                xio.push_back("-c");
                xio.push_back("write -q -P " + std::to_string(at / kMiB % 251 + 1) + " " +
                              std::to_string(at) + " " + std::to_string(std::min(kMiB, bytes - at)));
            }
        xio.push_back(vhdx);
        Run(xio);
        RemoveFile(equal);
        Run({"qemu-img", "convert", "-f", "vhdx", "-O", "raw", vhdx, equal});
        Run({"sync"});
        const auto xRead = CompareReads(self, "vhdx", vhdx, equal, runs, bytes, work);

        std::printf("write (raw file into a new dynamic image):\n");
        const auto xWrite =
            Compare({{"ours sync 1 MiB",
                      {self, "--side", "write", "--from", equal, "--to", vhdxTarget},
                      remove(vhdxTarget)},
                     {"qemu-img convert",
                      {"qemu-img", "convert", "-t", "none", "-T", "none", "-f", "raw", "-O", "vhdx", "-o",
                       "subformat=dynamic,block_size=32M", equal, vhdxQemuTarget},
                      remove(vhdxQemuTarget)}},
                    runs, bytes);
        CheckImage(vhdxTarget, "vhdx", equal);
        RemoveFile(vhdxTarget);
        RemoveFile(vhdxQemuTarget);

        const auto xWriters = CompareWriters(self, vhdx, mib, writes, runs);
        Check("qemu-img check of the image after our writes beside readers",
              {"qemu-img", "check", "-q", "-f", "vhdx", vhdx});

        const auto random = CompareRandom(self, "vhdx", vhdxTarget, vhdxQemuTarget, bytes, writes, runs,
                                          [vhdxTarget, bytes] { CreateOurVhdx(vhdxTarget, bytes); },
                                          {"qemu-img", "create", "-q", "-f", "vhdx", "-o",
                                           "subformat=dynamic,block_size=32M", vhdxQemuTarget, size});
        PrintRatios(xRead, xWrite);
        Ratio("random writes / qemu-io", random[0], random[1]);

        std::printf(
            "rows (ours / theirs by speed: their elapsed time over ours, above 1: ours is faster; each "
            "side's bytes written and its fsync + fdatasync calls, counted in an untimed run under strace; "
            "for the writes, the blocks with data the image gets):\n");
        const auto row = [](const char* what, const side_result_t& ours, const side_result_t& theirs,
                            uint64_t newBlocks) {
            std::printf(
                "  %-56s %6.2f   written %llu / %llu bytes (%.5f)   fsync %llu / %llu", what,
                theirs.seconds / ours.seconds, static_cast<unsigned long long>(ours.bytesWritten),
                static_cast<unsigned long long>(theirs.bytesWritten),
                theirs.bytesWritten == 0
                    ? 0.0
                    : static_cast<double>(ours.bytesWritten) / static_cast<double>(theirs.bytesWritten),
                static_cast<unsigned long long>(ours.fsyncs), static_cast<unsigned long long>(theirs.fsyncs));
            if (newBlocks > 0) {
                std::printf("   new blocks %llu", static_cast<unsigned long long>(newBlocks));
                if (theirs.fsyncs >= newBlocks) std::printf(" (qemu flushes as it allocates each block)");
            }
            std::printf("\n");
        };
        // Every other block of each input holds data.
        const uint64_t vhdBlocks = ((bytes + kVhdBlock - 1) / kVhdBlock + 1) / 2;
        const uint64_t vhdxBlocks = ((bytes + kVhdxBlock - 1) / kVhdxBlock + 1) / 2;
        row("raw into a new dynamic VHDX / qemu-img convert -O vhdx", xWrite[0], xWrite[1], vhdxBlocks);
        row("dynamic VHDX to raw, sync 1 MiB / qemu-img convert", xRead[0], xRead[2], 0);
        row("dynamic VHDX to raw, queue depth 8 / qemu-img convert", xRead[1], xRead[2], 0);
        row("dynamic VHD to raw, sync 1 MiB / qemu-img convert", read[0], read[2], 0);
        row("dynamic VHD to raw, queue depth 8 / qemu-img convert", read[1], read[2], 0);
        row("raw into a new dynamic VHD / qemu-img convert -O vpc", write[0], write[1], vhdBlocks);
        row("random allocating VHDX writes / qemu-io", random[0], random[1],
            BlocksTouched(RandomOffsets(bytes, writes), kVhdxBlock));
        row("random allocating VHD writes / qemu-io", vhdRandom[0], vhdRandom[1],
            BlocksTouched(RandomOffsets(bytes, writes), kVhdBlock));
        row("64 KiB VHD writes beside two readers / the same writes alone", writers[0], writers[1], 0);
        row("64 KiB VHDX writes beside two readers / the same writes alone", xWriters[0], xWriters[1], 0);
    } catch (...) {
        std::filesystem::remove_all(work);
        throw;
    }
    std::filesystem::remove_all(work);
    if (g_failedChecks != 0) {
        std::fprintf(stderr, "disk_image_bench: %d checks failed\n", g_failedChecks);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try {
        return Main(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "disk_image_bench: %s\n", e.what());
        return 1;
    }
}
