// The device file against the outside tools that do the same transfers, in one run, as ratios (ours
// / theirs: above 1 is faster), over an image file opened with O_DIRECT:
//   1 MiB sequential reads, synchronous, against dd iflag=direct bs=1M;
//   1 MiB sequential reads through ReadAsync at depth 8 against fio libaio iodepth=8 rw=read;
//   4 KiB random reads through ReadAsync at depth 8 against fio randread;
//   1 MiB sequential writes through WriteAsync (queue depth 6) against fio write at depth 6;
//   and the cost of unaligned requests: the same synchronous and asynchronous 1 MiB reads one byte
//   off the sector boundary, against the aligned ones.
// Each row runs both sides --repeat times, alternating which goes first, and prints the median MB/s
// of each and the ratios of the medians and of the best runs.
// Usage: device_file_bench [--dir <folder>] [--mib 1024] [--repeat 3] [--keep yes]
//                          [--rows seq-sync,seq-async,rand4k,seq-write,off-sync,off-async]
//                          [--side both|ours|theirs] [--watch-us 50]
//   the file "device_file_bench.bin" is made in the folder once and removed at the end (kept, and
//   used again when it has the right size, with --keep yes). --side ours runs only our side (for
//   profiling). --watch-us: how long the submitting thread watches for a free slot before it sleeps,
//   while its waits before were that short (synch::brief_watch_t; 0 sleeps at once).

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
#include <random>
#include <string>
#include <vector>

#include "bench/bench_files.h"
#include "bench/command_line.h"
#include "bench/fio_run.h"
#include "disk/core/device_file.h"
#include "io/buffers/any_buffer_holder.h"
#include "threads/synch/brief_watch.h"

namespace {

constexpr uint64_t kMiB = 1048576;

double Seconds(const std::function<void()>& work) {
    const auto began = std::chrono::steady_clock::now();
    work();
    return bench::SecondsOf(began);
}

double Fio(const std::string& path, const std::string& rw, uint64_t block, uint32_t depth, uint64_t bytes) {
    return bench::RunFio(path, rw, block, depth, bytes).mbPerSecond;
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

    read_window_t(uint32_t depth, std::chrono::microseconds watch) : m_free(depth), m_watch(watch) {}
    // Returns once a slot is free; watches for one for a while before it sleeps, while the waits
    // before were short (synch::brief_watch_t).
    void Acquire() {
        const auto began = std::chrono::steady_clock::now();
        m_watch.Watch([this] { return m_free.load(std::memory_order_acquire) > 0; });
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_free > 0; });
        --m_free;
        m_watch.Waited(std::chrono::steady_clock::now() - began);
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
    // Changed under the mutex; the watch reads it without.
    std::atomic<uint32_t> m_free;
    synch::brief_watch_t m_watch;
    bool m_failed = false;
};

// MB/s of count reads of block bytes at the offsets next() gives, depth in flight. The image is
// opened as a device of its size with 512-byte sectors.
double AsyncReads(const std::string& path, uint64_t size, uint64_t block, uint32_t depth, uint64_t count,
                  std::chrono::microseconds watch, const std::function<uint64_t()>& next) {
    const auto device =
        boost::make_shared<disklib::lin::CDeviceFile>(path, path, size, true, true, depth, 512, true, false);
    if (!device->IsAsyncIoEnabled()) throw std::runtime_error("asynchronous mode is not available here");
    std::vector<char*> buffers;
    for (uint32_t i = 0; i < depth; ++i)
        buffers.push_back(static_cast<char*>(std::aligned_alloc(4096, block + 4096)));
    const auto window = std::make_shared<read_window_t>(depth, watch);
    const double seconds = Seconds([&] {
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
    return static_cast<double>(count * block) / 1e6 / seconds;
}

double SyncReads(const std::string& path, uint64_t size, uint64_t count, uint64_t shift) {
    disklib::lin::CDeviceFile device(path, path, size, true, false, 8, 512, true, false);
    char* buffer = static_cast<char*>(std::aligned_alloc(4096, kMiB));
    const double seconds = Seconds([&] {
        for (uint64_t i = 0; i < count; ++i)
            device.Read(i * kMiB + shift, kMiB - shift, buffer);
    });
    std::free(buffer);
    return static_cast<double>(count * kMiB) / 1e6 / seconds;
}

double AsyncWrites(const std::string& path, uint64_t size, uint64_t count) {
    const auto device =
        boost::make_shared<disklib::lin::CDeviceFile>(path, path, size, false, true, 6, 512, true, false);
    const std::string bytes(kMiB, 'w');
    const auto holder = buffers::CAnyBufferHolder::Create(bytes.data(), bytes.size());
    const double seconds = Seconds([&] {
        for (uint64_t i = 0; i < count; ++i)
            device->WriteAsync(i * kMiB, holder);
        device->WaitForAllAsyncRequests();
    });
    return static_cast<double>(count * kMiB) / 1e6 / seconds;
}

// One line of the comparison: our transfer and the one it is measured against, each giving MB/s.
struct row_t {
    const char* name;  // for --rows
    const char* label;
    const char* baseline;
    std::function<double()> ours;
    std::function<double()> theirs;
};

}  // namespace

int main(int argc, char** argv) {
    const std::string dir =
        bench::TextOption(argc, argv, "--dir", std::filesystem::temp_directory_path().c_str());
    const uint64_t mib = bench::Option(argc, argv, "--mib", 1024);
    const int repeat = std::max<int>(1, static_cast<int>(bench::Option(argc, argv, "--repeat", 3)));
    const std::string rows = bench::TextOption(argc, argv, "--rows", "");
    const std::string side = bench::TextOption(argc, argv, "--side", "both");
    const std::chrono::microseconds watch(bench::Option(argc, argv, "--watch-us", 50));
    const bool keep = std::string(bench::TextOption(argc, argv, "--keep", "no")) == "yes";
    const bool ours = side != "theirs", theirs = side != "ours";
    const uint64_t size = mib * kMiB;
    const std::string path = dir + "/device_file_bench.bin";
    try {
        std::error_code error;
        if (!keep || std::filesystem::file_size(path, error) != size)
            bench::MakeIncompressibleFile(path, size, 3);
        const uint64_t small = 4096, smallCount = 65536;
        const std::vector<row_t> table = {
            {"seq-sync", "1 MiB sequential reads, synchronous", "dd iflag=direct bs=1M",
             [&] { return SyncReads(path, size, mib, 0); },
             [&] {
                 return static_cast<double>(size) / 1e6 / Seconds([&] {
                            bench::CaptureOutput("dd if=" + path + " of=/dev/null iflag=direct bs=1M count=" +
                                                 std::to_string(mib) + " 2>/dev/null");
                        });
             }},
            {"seq-async", "1 MiB sequential reads, ReadAsync depth 8", "fio libaio read iodepth=8",
             [&] {
                 uint64_t at = 0;
                 return AsyncReads(path, size, kMiB, 8, mib, watch, [&] { return (at++ % mib) * kMiB; });
             },
             [&] { return Fio(path, "read", kMiB, 8, size); }},
            {"rand4k", "4 KiB random reads, ReadAsync depth 8", "fio libaio randread iodepth=8",
             [&] {
                 std::mt19937_64 random(5);
                 return AsyncReads(path, size, small, 8, smallCount, watch,
                                   [&] { return random() % (size / small) * small; });
             },
             [&] { return Fio(path, "randread", small, 8, smallCount * small); }},
            {"seq-write", "1 MiB sequential writes, WriteAsync depth 6", "fio libaio write iodepth=6",
             [&] { return AsyncWrites(path, size, mib); }, [&] { return Fio(path, "write", kMiB, 6, size); }},
            {"off-sync", "1 MiB reads one byte off, synchronous", "the aligned synchronous reads",
             [&] { return SyncReads(path, size, mib - 1, 1); },
             [&] { return SyncReads(path, size, mib - 1, 0); }},
            {"off-async", "1 MiB reads one byte off, ReadAsync depth 8", "the aligned ReadAsync reads",
             [&] {
                 uint64_t at = 0;
                 return AsyncReads(path, size, kMiB, 8, mib - 1, watch,
                                   [&] { return (at++ % (mib - 1)) * kMiB + 1; });
             },
             [&] {
                 uint64_t at = 0;
                 return AsyncReads(path, size, kMiB, 8, mib - 1, watch,
                                   [&] { return (at++ % (mib - 1)) * kMiB; });
             }},
        };
        const std::string heading = "median of " + std::to_string(repeat) + " runs";
        std::printf("%-44s | %9s %9s | %6s %6s | %s\n", heading.c_str(), "ours MB/s", "base MB/s", "x med",
                    "x best", "baseline");
        for (const row_t& row : table) {
            if (!bench::IsListed(rows, row.name)) continue;
            std::vector<double> oursRates, theirRates;
            for (int run = 0; run < repeat; ++run) {
                // Alternate which side goes first, so that a drift of the machine falls on both.
                for (int turn = 0; turn < 2; ++turn) {
                    if (turn == run % 2 && ours) oursRates.push_back(row.ours());
                    if (turn != run % 2 && theirs) theirRates.push_back(row.theirs());
                }
            }
            const double oursMedian = bench::Median(oursRates), theirMedian = bench::Median(theirRates);
            const double ratio = theirMedian > 0 ? oursMedian / theirMedian : 0;
            const double bestRatio =
                bench::Best(theirRates) > 0 ? bench::Best(oursRates) / bench::Best(theirRates) : 0;
            std::printf("%-44s | %9.1f %9.1f | %6.2f %6.2f | %s\n", row.label, oursMedian, theirMedian, ratio,
                        bestRatio, row.baseline);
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
