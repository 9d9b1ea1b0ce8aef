// The device file against the outside tools that do the same transfers, in one run, as ratios (ours
// / theirs: above 1 is faster), over an image file opened with O_DIRECT:
//   1 MiB sequential reads, synchronous, against dd iflag=direct bs=1M;
//   1 MiB sequential reads through ReadAsync at depth 8 against fio libaio iodepth=8 rw=read;
//   4 KiB random reads through ReadAsync at depth 8 against fio reading the same offsets;
//   1 MiB sequential writes through WriteAsync (queue depth 6) against fio write at depth 6;
//   and the cost of unaligned requests: the same synchronous and asynchronous 1 MiB reads one byte
//   off the sector boundary, against the aligned ones.
// Each row runs both sides --repeat times, alternating which goes first (an even count puts each side
// second equally often); the random reads of both sides of a run are the same offsets in the same
// order (a list drawn from the run's seed, which fio replays as an I/O log). Printed: the median MB/s of
// each, the ratios of the medians and of the best runs, and the CPU time per MiB of each side (ours and the
// aligned baselines: this whole process; dd: its own and its shell's; fio: its user + system time over its
// runtime, per MiB it counted). dd's MB/s are by the time dd reports for its copy, so that its start is not
// counted. Our submitting thread waits for a free slot as a host's would: it sleeps on its condition.
// Its options and their defaults: device_file_bench --help. The file "device_file_bench.bin" is made
// in the folder once and removed at the end (kept, and used again when it has the right size, with
// --keep yes).

#include <algorithm>
#include <atomic>
#include <boost/make_shared.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/bench_files.h"
#include "bench/bench_measure.h"
#include "bench/command_line.h"
#include "bench/fio_run.h"
#include "disk/core/device_file.h"
#include "io/buffers/any_buffer_holder.h"

namespace {

constexpr uint64_t kMiB = 1048576;

// One run of one side: its rate, the CPU time it cost and the bytes it counted.
struct run_t {
    double mbPerSecond = 0;
    double cpuSeconds = 0;
    uint64_t bytes = 0;
};

// Runs work in this process and measures it over `bytes` transferred.
run_t Ours(uint64_t bytes, const std::function<void()>& work) {
    const double cpuBefore = bench::ProcessCpuSeconds();
    const auto began = std::chrono::steady_clock::now();
    work();
    const double seconds = bench::SecondsOf(began);
    return {static_cast<double>(bytes) / 1e6 / seconds, bench::ProcessCpuSeconds() - cpuBefore, bytes};
}

run_t Fio(const bench::fio_figures_t& fio) {
    return {fio.mbPerSecond, fio.cpuSeconds, fio.bytes};
}

// dd over `bytes`, by its own clock, with the CPU time of its processes.
run_t Dd(const std::string& operands, uint64_t bytes) {
    const double cpuBefore = bench::ChildrenCpuSeconds();
    const double seconds = bench::DdSeconds(operands);
    return {static_cast<double>(bytes) / 1e6 / seconds, bench::ChildrenCpuSeconds() - cpuBefore, bytes};
}

// Keeps depth reads in flight through the device file's ReadAsync; each completion frees its slot.
class read_window_t {
public:
    // Shares the window, so that it outlives a notification that comes after the last slot is back.
    struct task_t : io::disk::IAsyncIoTask {
        std::shared_ptr<read_window_t> window;
        void Complete() override { window->Done(true); }
        void Failed(const std::exception& e) override {
            std::fprintf(stderr, "read failed: %s\n", e.what());
            window->Done(false);
        }
    };

    explicit read_window_t(uint32_t depth) : m_free(depth) {}
    // Sleeps until a slot is free and takes it.
    void Acquire() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_free > 0; });
        --m_free;
    }
    void Drain(uint32_t depth) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_free == depth; });
    }
    // Notified after the unlock, so that the woken thread does not run into the lock it was woken
    // from.
    void Done(bool ok) {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            ++m_free;
            if (!ok) m_failed = true;
        }
        m_changed.notify_all();
    }
    bool Failed() const { return m_failed; }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    uint32_t m_free;  // guarded by m_mutex
    bool m_failed = false;
};

// count reads of block bytes at the offsets next() gives, depth in flight. The image is opened as a
// device of its size with 512-byte sectors.
run_t AsyncReads(const std::string& path, uint64_t size, uint64_t block, uint32_t depth, uint64_t count,
                 const std::function<uint64_t()>& next) {
    const auto device =
        boost::make_shared<disklib::lin::CDeviceFile>(path, path, size, true, true, depth, 512, true, false);
    if (!device->IsAsyncIoEnabled()) throw std::runtime_error("asynchronous mode is not available here");
    std::vector<char*> buffers;
    for (uint32_t i = 0; i < depth; ++i)
        buffers.push_back(static_cast<char*>(std::aligned_alloc(4096, block + 4096)));
    const auto window = std::make_shared<read_window_t>(depth);
    const run_t run = Ours(count * block, [&] {
        for (uint64_t i = 0; i < count; ++i) {
            window->Acquire();
            auto task = boost::make_shared<read_window_t::task_t>();
            task->window = window;
            device->ReadAsync(next(), block, buffers[i % depth], task);
        }
        window->Drain(depth);
    });
    for (char* buffer : buffers)
        std::free(buffer);
    if (window->Failed()) throw std::runtime_error("a read failed");
    return run;
}

run_t SyncReads(const std::string& path, uint64_t size, uint64_t count, uint64_t shift) {
    disklib::lin::CDeviceFile device(path, path, size, true, false, 8, 512, true, false);
    char* buffer = static_cast<char*>(std::aligned_alloc(4096, kMiB));
    const run_t run = Ours(count * kMiB, [&] {
        for (uint64_t i = 0; i < count; ++i)
            device.Read(i * kMiB + shift, kMiB - shift, buffer);
    });
    std::free(buffer);
    return run;
}

run_t AsyncWrites(const std::string& path, uint64_t size, uint64_t count) {
    const auto device =
        boost::make_shared<disklib::lin::CDeviceFile>(path, path, size, false, true, 6, 512, true, false);
    const std::string bytes(kMiB, 'w');
    const auto holder = buffers::CAnyBufferHolder::Create(bytes.data(), bytes.size());
    return Ours(count * kMiB, [&] {
        for (uint64_t i = 0; i < count; ++i)
            device->WriteAsync(i * kMiB, holder);
        device->WaitForAllAsyncRequests();
    });
}

// The image the rows work on: its path, its size in MiB and in bytes.
struct image_t {
    std::string path;
    uint64_t mib = 0;
    uint64_t size = 0;
};

// One line of the comparison: our transfer and the one it is measured against, for one run's seed.
struct row_t {
    const char* name;  // for --rows
    const char* label;
    const char* baseline;
    std::function<run_t(const image_t&, uint64_t seed)> ours;
    std::function<run_t(const image_t&, uint64_t seed)> theirs;
};

constexpr uint64_t kSmall = 4096, kSmallCount = 65536;

const std::vector<row_t>& Rows() {
    static const std::vector<row_t> rows = {
        {"seq-sync", "1 MiB sequential reads, synchronous", "dd iflag=direct bs=1M",
         [](const image_t& image, uint64_t) { return SyncReads(image.path, image.size, image.mib, 0); },
         [](const image_t& image, uint64_t) {
             return Dd(
                 "if=" + image.path + " of=/dev/null iflag=direct bs=1M count=" + std::to_string(image.mib),
                 image.size);
         }},
        {"seq-async", "1 MiB sequential reads, ReadAsync depth 8", "fio libaio read iodepth=8",
         [](const image_t& image, uint64_t) {
             uint64_t at = 0;
             return AsyncReads(image.path, image.size, kMiB, 8, image.mib,
                               [&] { return (at++ % image.mib) * kMiB; });
         },
         [](const image_t& image, uint64_t) {
             return Fio(bench::RunFio(image.path, "read", kMiB, 8, image.size));
         }},
        {"rand4k", "4 KiB random reads, ReadAsync depth 8", "fio libaio, the same reads, iodepth=8",
         [](const image_t& image, uint64_t seed) {
             const auto offsets = bench::RandomOffsets(seed, kSmallCount, image.size, kSmall);
             size_t next = 0;
             return AsyncReads(image.path, image.size, kSmall, 8, kSmallCount,
                               [&] { return offsets[next++]; });
         },
         [](const image_t& image, uint64_t seed) {
             return Fio(bench::ReplayReads(
                 image.path, bench::RandomOffsets(seed, kSmallCount, image.size, kSmall), kSmall, 8));
         }},
        {"seq-write", "1 MiB sequential writes, WriteAsync depth 6", "fio libaio write iodepth=6",
         [](const image_t& image, uint64_t) { return AsyncWrites(image.path, image.size, image.mib); },
         [](const image_t& image, uint64_t) {
             return Fio(bench::RunFio(image.path, "write", kMiB, 6, image.size));
         }},
        {"off-sync", "1 MiB reads one byte off, synchronous", "the aligned synchronous reads",
         [](const image_t& image, uint64_t) { return SyncReads(image.path, image.size, image.mib - 1, 1); },
         [](const image_t& image, uint64_t) { return SyncReads(image.path, image.size, image.mib - 1, 0); }},
        {"off-async", "1 MiB reads one byte off, ReadAsync depth 8", "the aligned ReadAsync reads",
         [](const image_t& image, uint64_t) {
             uint64_t at = 0;
             return AsyncReads(image.path, image.size, kMiB, 8, image.mib - 1,
                               [&] { return (at++ % (image.mib - 1)) * kMiB + 1; });
         },
         [](const image_t& image, uint64_t) {
             uint64_t at = 0;
             return AsyncReads(image.path, image.size, kMiB, 8, image.mib - 1,
                               [&] { return (at++ % (image.mib - 1)) * kMiB; });
         }},
    };
    return rows;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir;
    uint64_t mib = 1024, repeats = 4;
    std::vector<std::string> rowNames;
    for (const row_t& row : Rows())
        rowNames.push_back(row.name);
    std::vector<std::string> rows = rowNames;
    std::string side = "both", keepFile = "no";
    bench::command_line_t line("device_file_bench",
                               "The device file's synchronous and asynchronous transfers on an image file "
                               "opened with O_DIRECT,\nagainst dd and fio doing the same transfers, and its "
                               "reads one byte off against its aligned ones.");
    line.TemporaryFolder("--dir", dir, "where the image device_file_bench.bin is made; it must take O_DIRECT")
        .Count("--mib", mib, "MiB of the image", 2, 1 << 20)
        .Count("--repeat", repeats, "runs of each row, the sides by turns", 1, 1000)
        .Names("--rows", rows, rowNames, "the rows to run")
        .Choice("--side", side, {"both", "ours", "theirs"}, "the sides to run; one alone, for profiling")
        .Choice("--keep", keepFile, {"no", "yes"},
                "yes: an image of the right size is used as it is, and kept at the end");
    if (const auto status = line.Parse(argc, argv)) return *status;
    const int repeat = static_cast<int>(repeats);
    const bool keep = keepFile == "yes";
    const bool ours = side != "theirs", theirs = side != "ours";
    const image_t image{dir + "/device_file_bench.bin", mib, mib * kMiB};
    const std::string& path = image.path;
    try {
        std::error_code error;
        if (!keep || std::filesystem::file_size(path, error) != image.size)
            bench::MakeIncompressibleFile(path, image.size, 3);
        const std::string heading = "median of " + std::to_string(repeat) + " runs";
        std::printf("%-44s | %9s %9s | %6s %6s | %13s %13s | %s\n", heading.c_str(), "ours MB/s", "base MB/s",
                    "x med", "x best", "ours CPU/MiB", "base CPU/MiB", "baseline");
        for (const row_t& row : Rows()) {
            if (std::find(rows.begin(), rows.end(), row.name) == rows.end()) continue;
            std::vector<double> oursRates, theirRates, oursCpu, theirCpu;
            const auto cpuPerMib = [](const run_t& r) {
                return r.bytes > 0 ? r.cpuSeconds * 1e6 / (static_cast<double>(r.bytes) / kMiB) : 0.0;
            };
            for (int run = 0; run < repeat; ++run) {
                const uint64_t seed = bench::RunSeed(run);
                // Alternate which side goes first, so that a drift of the machine falls on both.
                for (int turn = 0; turn < 2; ++turn) {
                    if (turn == run % 2 && ours) {
                        const run_t r = row.ours(image, seed);
                        oursRates.push_back(r.mbPerSecond);
                        oursCpu.push_back(cpuPerMib(r));
                    }
                    if (turn != run % 2 && theirs) {
                        const run_t r = row.theirs(image, seed);
                        theirRates.push_back(r.mbPerSecond);
                        theirCpu.push_back(cpuPerMib(r));
                    }
                }
            }
            const double oursMedian = bench::Median(oursRates), theirMedian = bench::Median(theirRates);
            const double ratio = theirMedian > 0 ? oursMedian / theirMedian : 0;
            const double bestRatio =
                bench::Best(theirRates) > 0 ? bench::Best(oursRates) / bench::Best(theirRates) : 0;
            std::printf("%-44s | %9.1f %9.1f | %6.2f %6.2f | %10.1f us %10.1f us | %s\n", row.label,
                        oursMedian, theirMedian, ratio, bestRatio, bench::Median(oursCpu),
                        bench::Median(theirCpu), row.baseline);
            std::fflush(stdout);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "device_file_bench: %s\n", e.what());
        if (!keep) std::filesystem::remove(path);
        return 1;
    }
    if (!keep) std::filesystem::remove(path);
    return 0;
}
