// The disks as a backup host drives them: one disk opened through the disk opener (the reopening
// host file object beneath, asynchronous reads on), read by several threads at once, synchronously and
// in chains of reads made inside the tasks of earlier ones, while one thread writes where the disk is
// writable, and the file reopened every few transfers. Every byte read is checked against a model of
// what the disk holds, the image against the model by qemu-img after the close, and no case may wait
// past its deadline: a thread that waits for a read while it holds what that read's telling needs
// hangs here, and a transfer through a shared position returns wrong bytes or damages the image.
//
// The images are made by qemu-img (and filled by qemu-io); the model stamps every sector a writer
// writes with its number and a version, so that a reader can tell each sector's version from its
// bytes and check it against the versions that were written before the read began and could have
// been written before it ended.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/make_shared.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "disk/core/async_io_disk.h"
#include "disk/core/disk_opener.h"
#include "disk/vhd/dyn_vhd_unit.h"
#include "disk/vhd/vhd_provider.h"
#include "disk/vhd/vmdk_monolithic_flat_disk.h"
#include "disk/vhdx/vhdx_disk.h"
#include "fs/filesys/host_file_with_reopen.h"
#include "io/devices/disk_async_io_task.h"
#include "posix/files/posix_file.h"
#include "posix/files/sys_calls.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "threads/synch/held_locks.h"

namespace disks_under_load_test {

constexpr uint64_t kSector = 512;
constexpr uint64_t kDiskSize = uint64_t{64} << 20;
constexpr uint64_t kSectors = kDiskSize / kSector;
constexpr uint32_t kMaxPieceSectors = 256;  // 128 KiB
constexpr int kLinks = 60;                  // of each chain, after its first

// How long a case may run before it counts as hung: ZU_DISK_LOAD_DEADLINE_S, else ten minutes (far
// beyond what a case takes, even under ThreadSanitizer on a loaded machine).
std::chrono::seconds Deadline() {
    const char* text = std::getenv("ZU_DISK_LOAD_DEADLINE_S");
    const long seconds = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return std::chrono::seconds(seconds > 0 ? seconds : 600);
}

// How many times over each thread does its share: ZU_DISK_LOAD_ROUNDS, else three times (enough
// for a shared position to show in a second or two). A longer run finds rarer interleavings.
int Rounds() {
    const char* text = std::getenv("ZU_DISK_LOAD_ROUNDS");
    const long rounds = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return rounds > 0 ? static_cast<int>(rounds) : 3;
}

// Every transfer reaches the reopen period, now and then: the file is reopened every few transfers,
// reads in flight or not. With `never`, never.
struct reopen_now_and_then_t {
    static inline std::atomic<uint64_t> calls{0};
    static inline std::atomic<uint64_t> reopens{0};
    static inline std::atomic<bool> never{false};
    static filesys::SReopenOptions Options() {
        if (never || ++calls % 16 != 0) return {-1, 0};
        ++reopens;
        return {0, 0};
    }
};

// The bytes of version v of sector s: v 0 is what the image held at the start; any later version
// is the sector's number and the version, then bytes made of both.
class model_t {
public:
    explicit model_t(std::string initial)
        : m_initial(std::move(initial)), m_started(kSectors), m_committed(kSectors) {}

    static void Stamp(uint64_t sector, uint32_t version, char* out) {
        std::memcpy(out, &sector, 8);
        std::memcpy(out + 8, &version, 4);
        uint32_t x = static_cast<uint32_t>(sector * 2654435761u) ^ (version * 40503u);
        for (uint64_t i = 12; i < kSector; ++i) {
            x = x * 1103515245u + 12345u;
            out[i] = static_cast<char>(x >> 16);
        }
    }
    void Version(uint64_t sector, uint32_t version, char* out) const {
        if (version == 0)
            std::memcpy(out, m_initial.data() + sector * kSector, kSector);
        else
            Stamp(sector, version, out);
    }
    // Before a read of sectors [first, first + count): the versions each held at least.
    std::vector<uint32_t> Floor(uint64_t first, uint64_t count) const {
        std::vector<uint32_t> floor(count);
        for (uint64_t i = 0; i < count; ++i)
            floor[i] = m_committed[first + i].load();
        return floor;
    }
    // After the read: whether every byte of every sector belongs to a version the read may have seen.
    bool Check(uint64_t first, const std::vector<uint32_t>& floor, const char* bytes) const {
        char expected[kSector];
        for (uint64_t i = 0; i < floor.size(); ++i) {
            const char* got = bytes + i * kSector;
            const uint32_t low = floor[i];
            const uint32_t high = m_started[first + i].load();
            bool whole = false;
            for (uint32_t v = low; v <= high && !whole; ++v) {
                Version(first + i, v, expected);
                whole = std::memcmp(got, expected, kSector) == 0;
            }
            if (whole) continue;
            // Only a sector written during the read may mix versions (a flat extent orders nothing).
            if (high == low) return false;
            for (uint64_t b = 0; b < kSector; ++b) {
                bool some = false;
                for (uint32_t v = low; v <= high && !some; ++v) {
                    Version(first + i, v, expected);
                    some = expected[b] == got[b];
                }
                if (!some) return false;
            }
        }
        return true;
    }
    // The writer's: the next version of sectors [first, first + count), announced before the write
    // and committed after it.
    void Write(io::disk::disk_t& disk, uint64_t first, uint64_t count) {
        std::vector<char> bytes(count * kSector);
        for (uint64_t i = 0; i < count; ++i) {
            const uint32_t version = m_committed[first + i].load() + 1;
            m_started[first + i] = version;
            Stamp(first + i, version, bytes.data() + i * kSector);
        }
        disk.Write(first * kSector, bytes.size(), bytes.data());
        for (uint64_t i = 0; i < count; ++i)
            m_committed[first + i] = m_started[first + i].load();
    }
    // What the disk holds after the writes.
    std::string Final() const {
        std::string raw(kDiskSize, '\0');
        for (uint64_t s = 0; s < kSectors; ++s)
            Version(s, m_committed[s].load(), raw.data() + s * kSector);
        return raw;
    }

private:
    const std::string m_initial;
    std::vector<std::atomic<uint32_t>> m_started;
    std::vector<std::atomic<uint32_t>> m_committed;
};

struct piece_t {
    uint64_t first;
    uint64_t count;
};

piece_t RandomPiece(std::mt19937& random) {
    const uint64_t count = 1 + random() % kMaxPieceSectors;
    return {random() % (kSectors - count), count};
}

// What the threads of a case share: the disk, the model and the tally.
struct load_t {
    io::disk::disk_t::ptr_t disk;
    io::disk::IAsyncIoDisk* async = nullptr;
    model_t* model = nullptr;
    std::atomic<int> wrong{0};
    std::atomic<int> failures{0};
    std::atomic<int> links{0};  // chain links told
    std::string firstFailure;
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;

    void Fail(const std::string& what) {
        const std::lock_guard<std::mutex> lock(mutex);
        if (firstFailure.empty()) firstFailure = what;
        ++failures;
    }
    void Done() {
        const std::lock_guard<std::mutex> lock(mutex);
        --running;
        changed.notify_all();
    }
    // A synchronous read of a random piece into the thread's buffer, unchecked: back to back, such
    // reads keep the disk's lock held by some reader nearly all the time.
    void ReadUnchecked(std::mt19937& random, std::vector<char>& buffer) {
        const piece_t piece = RandomPiece(random);
        buffer.resize(kMaxPieceSectors * kSector);
        try {
            disk->Read(piece.first * kSector, piece.count * kSector, buffer.data());
        } catch (const std::exception& e) {
            Fail(e.what());
        }
    }
    // A synchronous read of a random piece, checked.
    void ReadChecked(std::mt19937& random) {
        const piece_t piece = RandomPiece(random);
        std::vector<char> bytes(piece.count * kSector);
        const std::vector<uint32_t> floor = model->Floor(piece.first, piece.count);
        try {
            disk->Read(piece.first * kSector, bytes.size(), bytes.data());
            if (!model->Check(piece.first, floor, bytes.data())) ++wrong;
        } catch (const std::exception& e) {
            Fail(e.what());
        }
    }
};

// One link of a chain: an asynchronous read whose task checks its bytes, reads a piece synchronously
// through the disk, and starts the next link, on the thread that tells it.
class chain_task_t : public io::disk::IAsyncIoTask {
public:
    chain_task_t(load_t& load, uint32_t seed, int left)
        : m_load(load),
          m_random(seed),
          m_left(left),
          m_piece(RandomPiece(m_random)),
          m_bytes(m_piece.count * kSector),
          m_floor(load.model->Floor(m_piece.first, m_piece.count)) {}

    static void Start(load_t& load, uint32_t seed, int left) {
        const auto link = boost::make_shared<chain_task_t>(load, seed, left);
        try {
            load.async->ReadAsync(link->m_piece.first * kSector, link->m_bytes.size(), link->m_bytes.data(),
                                  link);
        } catch (const std::exception& e) {
            // Refused before it went: the task hears nothing, so the chain ends here.
            link->m_told = true;
            load.Fail(e.what());
            load.Done();
        }
    }
    void Complete() override {
        m_told = true;
        ++m_load.links;
        if (!m_load.model->Check(m_piece.first, m_floor, m_bytes.data())) ++m_load.wrong;
        Next();
    }
    void Failed(const std::exception& e) override {
        m_told = true;
        m_load.Fail(e.what());
        Next();
    }
    ~chain_task_t() override {
        if (!m_told) m_load.Fail("a chain's read was never told");
    }

private:
    void Next() {
        if (m_left == 0) {
            m_load.Done();
            return;
        }
        m_load.ReadChecked(m_random);
        Start(m_load, static_cast<uint32_t>(m_random()), m_left - 1);
    }

    load_t& m_load;
    std::mt19937 m_random;
    const int m_left;
    const piece_t m_piece;
    std::vector<char> m_bytes;
    const std::vector<uint32_t> m_floor;
    bool m_told = false;
};

struct case_t {
    const char* name;
    const char* format;  // qemu-img's name of the format
    const char* options;
    const char* prefix;  // the disk opener's scheme
    const char* extension;
    bool writable;
    bool reopen;
};

// The image a case starts from: made by qemu-img, a few stretches written by qemu-io (allocated
// blocks beside unallocated ones), and its raw bytes by qemu-img convert.
std::string MakeImage(const testsupport::TempDir& dir, const case_t& c, std::string& initial) {
    const std::string path = dir / (std::string("disk.") + c.extension);
    auto run = testsupport::RunCommand(
        {"qemu-img", "create", "-q", "-f", c.format, "-o", c.options, path, std::to_string(kDiskSize)});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    for (const char* write :
         {"write -q -P 0x5a 0 3M", "write -q -P 0x6b 17M 5M", "write -q -P 0x7c 40M 1M"}) {
        run = testsupport::RunCommand({"qemu-io", "-f", c.format, "-c", write, path});
        EXPECT_EQ(run.exitCode, 0) << run.err;
    }
    const std::string raw = dir / "initial.raw";
    run = testsupport::RunCommand({"qemu-img", "convert", "-f", c.format, "-O", "raw", path, raw});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    initial = testsupport::ReadFile(raw);
    return path;
}

// Prints every thread's stack of this process (by gdb, where it is installed) before a hung case ends
// the test program: the threads cannot be joined.
[[noreturn]] void AbortHung(const std::string& name) {
    std::fprintf(stderr, "The case \"%s\" waited past its deadline; the threads:\n", name.c_str());
    if (testsupport::HaveProgram("gdb")) {
        const auto stacks = testsupport::RunCommand(
            {"gdb", "-q", "-batch", "-p", std::to_string(::getpid()), "-ex", "thread apply all bt"});
        std::fprintf(stderr, "%s\n", stacks.out.c_str());
    }
    std::fflush(stderr);
    std::abort();
}

TEST(DisksUnderLoad, ReadersChainsAndAWriterThroughTheOpener) {
    if (!testsupport::HaveProgram("qemu-img") || !testsupport::HaveProgram("qemu-io"))
        GTEST_SKIP() << "qemu-img and qemu-io are not installed";
    disklib::vhd::RegisterVhdDiskKind();
    disklib::vhdx::RegisterVhdxDiskKind();
    disklib::vmdk::RegisterMonolithicVmdkDiskKind();
    const case_t cases[] = {
        {"VHD, dynamic, read-only", "vpc", "subformat=dynamic,force_size=on", "consolidatedVhd://", "vhd",
         false, true},
        {"VHD, dynamic, writable", "vpc", "subformat=dynamic,force_size=on", "consolidatedVhd://", "vhd",
         true, true},
        {"VHDX, dynamic, 1 MiB blocks, read-only", "vhdx", "subformat=dynamic,block_size=1M", "vhdx://",
         "vhdx", false, true},
        {"VHDX, dynamic, 1 MiB blocks, writable", "vhdx", "subformat=dynamic,block_size=1M", "vhdx://",
         "vhdx", true, true},
        {"VHDX, dynamic, 1 MiB blocks, writable, no reopen", "vhdx", "subformat=dynamic,block_size=1M",
         "vhdx://", "vhdx", true, false},
        {"VMDK, monolithic flat, read-only", "vmdk", "subformat=monolithicFlat", "MonolithicVmdk://", "vmdk",
         false, true},
        {"VMDK, monolithic flat, writable", "vmdk", "subformat=monolithicFlat", "MonolithicVmdk://", "vmdk",
         true, true},
    };
    const auto previousOptions = filesys::SetReopenOptionsSource(&reopen_now_and_then_t::Options);
    // A dynamic VHD unit empties its block cache after every few blocks: readers write dirty bitmaps
    // back beside the other threads' transfers.
    const uint64_t previousLimit = disklib::vhd::dyn::CDynVhdUnit::SetCacheLimit(4096);
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir("load");
        std::string initial;
        const std::string path = MakeImage(dir, c, initial);
        ASSERT_EQ(initial.size(), kDiskSize);
        model_t model(initial);
        reopen_now_and_then_t::never = !c.reopen;
        reopen_now_and_then_t::reopens = 0;
        load_t load;
        load.model = &model;
        load.disk = disklib::OpenDisk(c.prefix + path, !c.writable, {}, false);
        ASSERT_TRUE(load.disk);
        load.async = dynamic_cast<io::disk::IAsyncIoDisk*>(load.disk.get());
        constexpr int kReaders = 4;
        const int chains = load.async ? 3 : 0;
        load.running = kReaders + chains + (c.writable ? 1 : 0);
        std::vector<std::thread> threads;
        for (int r = 0; r < kReaders; ++r)
            threads.emplace_back([&load, r] {
                std::mt19937 random(100 + r);
                for (int i = 0; i < 120 * Rounds(); ++i)
                    load.ReadChecked(random);
                load.Done();
            });
        // Each chain starts on a thread of its own: the test's thread only waits, so that it sees the
        // deadline whatever hangs.
        for (int k = 0; k < chains; ++k)
            threads.emplace_back([&load, k] { chain_task_t::Start(load, 200 + k, kLinks * Rounds()); });
        if (c.writable)
            threads.emplace_back([&load, &model] {
                std::mt19937 random(300);
                for (int i = 0; i < 120 * Rounds(); ++i) {
                    const piece_t piece = RandomPiece(random);
                    try {
                        model.Write(*load.disk, piece.first, piece.count);
                    } catch (const std::exception& e) {
                        load.Fail(e.what());
                    }
                }
                load.Done();
            });
        {
            std::unique_lock<std::mutex> lock(load.mutex);
            if (!load.changed.wait_for(lock, Deadline(), [&] { return load.running == 0; }))
                AbortHung(c.name);
        }
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(load.failures, 0) << load.firstFailure;
        EXPECT_EQ(load.wrong, 0) << "reads returned wrong bytes";
        EXPECT_EQ(load.links, chains * (kLinks * Rounds() + 1));
        // The flat extent is a plain file; the other images are reopened as they are read.
        if (c.reopen && std::string(c.format) != "vmdk") {
            EXPECT_GT(reopen_now_and_then_t::reopens, 0u);
        }
        // The chains' last tasks may still hold the disk for a moment after they said they were done.
        load.async = nullptr;
        load.disk.reset();
        if (!c.writable) continue;
        const std::string expected = dir / "expected.raw";
        {
            const auto file = posix::posix_file_t::CreateOrOpenFile(util::str_t(expected));
            file->Write(kDiskSize, model.Final().data());
        }
        const auto compared = testsupport::RunCommand(
            {"qemu-img", "compare", "-q", "-f", c.format, path, "-F", "raw", expected});
        EXPECT_EQ(compared.exitCode, 0)
            << "the image differs from what was written: " << compared.out << compared.err;
    }
    disklib::vhd::dyn::CDynVhdUnit::SetCacheLimit(previousLimit);
    filesys::SetReopenOptionsSource(previousOptions);
}

// How long one write may wait before the case counts as hung: ZU_DISK_LOAD_WRITE_DEADLINE_S, else
// two minutes (a write waits for the readers inside the disk when it asks, which take milliseconds
// even under ThreadSanitizer; a lock that lets later readers pass keeps it out for as long as
// readers keep coming).
std::chrono::seconds WriteDeadline() {
    const char* text = std::getenv("ZU_DISK_LOAD_WRITE_DEADLINE_S");
    const long seconds = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return std::chrono::seconds(seconds > 0 ? seconds : 120);
}

// Writers of one case own interleaved stripes of 8 sectors (4 KiB), so that each sector has one
// writer (the model's versions stay in order) while the writers share every block and its bitmap.
constexpr uint64_t kStripe = 8;

piece_t StripePiece(std::mt19937& random, uint64_t writer, uint64_t writers) {
    const uint64_t stripe = (random() % (kSectors / kStripe / writers)) * writers + writer;
    const uint64_t first = random() % kStripe;
    return {stripe * kStripe + first, 1 + random() % (kStripe - first)};
}

// The write under way of one writer, for the watch of the test's thread: since when (steady clock,
// in nanoseconds), or -1 between writes.
struct write_watch_t {
    std::atomic<int64_t> since{-1};

    static int64_t Now() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void Write(load_t& load, std::mt19937& random, uint64_t writer, uint64_t writers) {
        const piece_t piece = StripePiece(random, writer, writers);
        since = Now();
        try {
            load.model->Write(*load.disk, piece.first, piece.count);
        } catch (const std::exception& e) {
            load.Fail(e.what());
        }
        since = -1;
    }
};

// One link of a chain whose task writes: an asynchronous read whose task checks its bytes, writes a
// piece through the disk on the thread that tells it, and starts the next link.
class writing_chain_task_t : public io::disk::IAsyncIoTask {
public:
    struct shared_t {
        load_t& load;
        write_watch_t& watch;
        std::atomic<int>& writersLeft;
        uint64_t writer;
        uint64_t writers;
    };

    writing_chain_task_t(const shared_t& shared, uint32_t seed, int left)
        : m_shared(shared),
          m_random(seed),
          m_left(left),
          m_piece(RandomPiece(m_random)),
          m_bytes(m_piece.count * kSector),
          m_floor(shared.load.model->Floor(m_piece.first, m_piece.count)) {}

    static void Start(const shared_t& shared, uint32_t seed, int left) {
        const auto link = boost::make_shared<writing_chain_task_t>(shared, seed, left);
        try {
            shared.load.async->ReadAsync(link->m_piece.first * kSector, link->m_bytes.size(),
                                         link->m_bytes.data(), link);
        } catch (const std::exception& e) {
            link->m_told = true;
            shared.load.Fail(e.what());
            End(shared);
        }
    }
    void Complete() override {
        m_told = true;
        ++m_shared.load.links;
        if (!m_shared.load.model->Check(m_piece.first, m_floor, m_bytes.data())) ++m_shared.load.wrong;
        Next();
    }
    void Failed(const std::exception& e) override {
        m_told = true;
        m_shared.load.Fail(e.what());
        Next();
    }
    ~writing_chain_task_t() override {
        if (!m_told) m_shared.load.Fail("a writing chain's read was never told");
    }

private:
    static void End(const shared_t& shared) {
        --shared.writersLeft;
        shared.load.Done();
    }
    void Next() {
        m_shared.watch.Write(m_shared.load, m_random, m_shared.writer, m_shared.writers);
        if (m_left == 0) {
            End(m_shared);
            return;
        }
        Start(m_shared, static_cast<uint32_t>(m_random()), m_left - 1);
    }

    const shared_t m_shared;
    std::mt19937 m_random;
    const int m_left;
    const piece_t m_piece;
    std::vector<char> m_bytes;
    const std::vector<uint32_t> m_floor;
    bool m_told = false;
};

// Writers beside readers that read synchronously without pause until the writers are done: a writer
// thread of its own and a chain of asynchronous reads whose tasks write, on the thread that tells
// them, each on its own stripes. Every write must end within its deadline: a writer waits only for
// the readers inside the disk when it asks, never for the ones that come after it.
TEST(DisksUnderLoad, WritersBesideReadersThatReadWithoutPause) {
    if (!testsupport::HaveProgram("qemu-img") || !testsupport::HaveProgram("qemu-io"))
        GTEST_SKIP() << "qemu-img and qemu-io are not installed";
    disklib::vhd::RegisterVhdDiskKind();
    disklib::vhdx::RegisterVhdxDiskKind();
    const case_t cases[] = {
        {"VHD, dynamic", "vpc", "subformat=dynamic,force_size=on", "consolidatedVhd://", "vhd", true, true},
        {"VHDX, dynamic, 1 MiB blocks", "vhdx", "subformat=dynamic,block_size=1M", "vhdx://", "vhdx", true,
         true},
        {"VHDX, dynamic, 32 MiB blocks", "vhdx", "subformat=dynamic,block_size=32M", "vhdx://", "vhdx", true,
         true},
    };
    const auto previousOptions = filesys::SetReopenOptionsSource(&reopen_now_and_then_t::Options);
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir("writers");
        std::string initial;
        const std::string path = MakeImage(dir, c, initial);
        ASSERT_EQ(initial.size(), kDiskSize);
        model_t model(initial);
        reopen_now_and_then_t::never = !c.reopen;
        load_t load;
        load.model = &model;
        load.disk = disklib::OpenDisk(c.prefix + path, false, {}, false);
        ASSERT_TRUE(load.disk);
        load.async = dynamic_cast<io::disk::IAsyncIoDisk*>(load.disk.get());
        ASSERT_TRUE(load.async);
        constexpr int kReaders = 2;
        constexpr uint64_t kWriters = 2;  // a thread and a writing chain
        const int writes = 40 * Rounds();
        std::atomic<int> writersLeft{static_cast<int>(kWriters)};
        write_watch_t watches[kWriters];
        load.running = kReaders + static_cast<int>(kWriters);
        std::vector<std::thread> threads;
        for (int r = 0; r < kReaders; ++r)
            threads.emplace_back([&load, &writersLeft, r] {
                std::mt19937 random(400 + r);
                std::vector<char> buffer;
                // Mostly reads without pause; every few a checked one, whose check runs outside the
                // disk's lock.
                for (int i = 0; writersLeft > 0; ++i)
                    if (i % 16 == 0)
                        load.ReadChecked(random);
                    else
                        load.ReadUnchecked(random, buffer);
                load.Done();
            });
        threads.emplace_back([&load, &writersLeft, &watches, writes] {
            std::mt19937 random(500);
            for (int i = 0; i < writes; ++i)
                watches[0].Write(load, random, 0, kWriters);
            --writersLeft;
            load.Done();
        });
        const writing_chain_task_t::shared_t chain{load, watches[1], writersLeft, 1, kWriters};
        threads.emplace_back([&chain, writes] { writing_chain_task_t::Start(chain, 600, writes - 1); });
        {
            // Looks at the writes under way now and then; a write older than its deadline is a hang.
            const auto look = std::min<std::chrono::seconds>(WriteDeadline(), std::chrono::seconds(1));
            const auto caseEnd = std::chrono::steady_clock::now() + Deadline();
            std::unique_lock<std::mutex> lock(load.mutex);
            while (!load.changed.wait_for(lock, look, [&] { return load.running == 0; })) {
                const int64_t now = write_watch_t::Now();
                for (const write_watch_t& watch : watches) {
                    const int64_t since = watch.since.load();
                    if (since >= 0 &&
                        std::chrono::nanoseconds(now - since) > std::chrono::nanoseconds(WriteDeadline()))
                        AbortHung(std::string(c.name) + ": a write waited past its deadline");
                }
                if (std::chrono::steady_clock::now() > caseEnd) AbortHung(c.name);
            }
        }
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(load.failures, 0) << load.firstFailure;
        EXPECT_EQ(load.wrong, 0) << "reads returned wrong bytes";
        EXPECT_EQ(load.links, writes);
        load.async = nullptr;
        load.disk.reset();
        const std::string expected = dir / "expected.raw";
        {
            const auto file = posix::posix_file_t::CreateOrOpenFile(util::str_t(expected));
            file->Write(kDiskSize, model.Final().data());
        }
        const auto compared = testsupport::RunCommand(
            {"qemu-img", "compare", "-q", "-f", c.format, path, "-F", "raw", expected});
        EXPECT_EQ(compared.exitCode, 0)
            << "the image differs from what was written: " << compared.out << compared.err;
    }
    filesys::SetReopenOptionsSource(previousOptions);
}

// The file layer without native AIO (io_setup refused) reads each asynchronous read at once, and a
// read the disk refuses (EIO) fails there: the task of the disk's read hears of it on the caller's
// thread, inside the disk's ReadAsync. It must hear of it as of any other outcome, holding no lock of
// the disk, since it may read on or wait for other reads there (under the disk's lock held shared, a
// read on waits for good behind a writer that waits for that lock).
TEST(DisksUnderLoad, AReadThatFailsAtOnceIsToldWithoutTheDisksLock) {
    if (!testsupport::HaveProgram("qemu-img") || !testsupport::HaveProgram("qemu-io"))
        GTEST_SKIP() << "qemu-img and qemu-io are not installed";
    disklib::vhd::RegisterVhdDiskKind();
    disklib::vhdx::RegisterVhdxDiskKind();
    const case_t cases[] = {
        {"VHD, dynamic", "vpc", "subformat=dynamic,force_size=on", "consolidatedVhd://", "vhd", false, false},
        {"VHDX, dynamic, 1 MiB blocks", "vhdx", "subformat=dynamic,block_size=1M", "vhdx://", "vhdx", false,
         false},
    };
    // No native AIO, and every positioned read refused once armed.
    struct failing_reads_t : posix::CRealSysCalls {
        std::atomic<bool> armed{false};
        int io_setup(unsigned, aio_context_t*) override {
            errno = EAGAIN;
            return -1;
        }
        ssize_t pread(int fd, void* buffer, size_t size, off_t offset) override {
            if (armed) {
                errno = EIO;
                return -1;
            }
            return posix::CRealSysCalls::pread(fd, buffer, size, offset);
        }
    };
    struct recording_task_t : io::disk::IAsyncIoTask {
        int told = 0;
        std::string failure;
        std::string held;
        void Complete() override { End("", synch::DescribeHeldLocks()); }
        void Failed(const std::exception& e) override { End(e.what(), synch::DescribeHeldLocks()); }
        void End(std::string what, std::string locks) {
            ++told;
            failure = std::move(what);
            held = std::move(locks);
        }
    };
    const auto previousOptions = filesys::SetReopenOptionsSource([] {
        return filesys::SReopenOptions{-1, 0};
    });
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir("failnow");
        std::string initial;
        const std::string path = MakeImage(dir, c, initial);
        failing_reads_t calls;
        const posix::CScopedSysCalls installed(calls);
        const io::disk::disk_t::ptr_t disk = disklib::OpenDisk(c.prefix + path, true, {}, false);
        auto* async = dynamic_cast<io::disk::IAsyncIoDisk*>(disk.get());
        ASSERT_TRUE(async);
        // A first read of the allocated stretch, so that what the disk needs of its block is cached.
        std::vector<char> bytes(4096);
        disk->Read(0, bytes.size(), bytes.data());
        calls.armed = true;
        const auto task = boost::make_shared<recording_task_t>();
        try {
            async->ReadAsync(4096, bytes.size(), bytes.data(), task);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the read was refused instead of failing its task: " << e.what();
        }
        calls.armed = false;
        ASSERT_EQ(task->told, 1);
        EXPECT_FALSE(task->failure.empty());
        EXPECT_EQ(task->held, "") << "the task was told while its thread held these locks";
    }
    filesys::SetReopenOptionsSource(previousOptions);
}

}  // namespace disks_under_load_test
