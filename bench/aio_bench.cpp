// Native asynchronous reads through the request context against fio's libaio engine, in one run:
// random O_DIRECT reads of 64 KiB and 1 MiB blocks of one file, with 1, 8 and 32 requests in flight,
// for a fixed number of bytes each; then the file device's own ReadAsync (its native-AIO reader, 32
// requests in the kernel by default) with 64 KiB blocks at depth 32. Each row runs both sides
// --repeat times, alternating which goes first (an even count puts each side second equally often,
// where a cache below this machine may still hold the blocks the other side has just read). Both
// sides of a run read the same offsets in the same order: a list drawn from the run's seed (new
// offsets in every run), which our side walks and fio replays as an I/O log. Printed: the median MB/s
// of each, the ratio of the medians and of the best runs (ours / fio's: above 1 is faster), and the
// CPU time per MiB read of each side (ours: the whole process over its reads; fio: its user + system
// time over its runtime, per MiB it counted). Our submitting thread waits for a returned buffer as a
// host's would: it sleeps on its condition.
// Its options and their defaults: aio_bench --help. The file "aio_bench.bin" is made in the folder
// once and removed at the end; with --keep yes a file of the right size is used as it is and kept.

#include <fcntl.h>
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
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_files.h"
#include "bench/bench_measure.h"
#include "bench/command_line.h"
#include "bench/fio_run.h"
#include "posix/async/async_io_context.h"
#include "posix/async/linux_async_engine.h"
#include "posix/files/posix_file.h"

namespace {

constexpr uint64_t kMiB = 1048576;

// Keeps `depth` reads in flight, at the given offsets in order: a completion hands its buffer back to
// the submitting thread, which issues the next read with it (a callback must not submit: its own slot is
// freed only after it returns). The hand-back is a mutex and a condition variable notified after the unlock,
// so that the woken thread does not run into the lock it was woken from; the tasks share it, so it outlives a
// notification that comes after the last buffer is back.
class read_loop_t {
public:
    using submit_t = std::function<void(char* buffer, uint64_t size, uint64_t offset,
                                        const boost::shared_ptr<io::io_async_task_t>&)>;

    read_loop_t(submit_t submit, uint64_t block, const std::vector<uint64_t>& offsets)
        : m_submit(std::move(submit)), m_block(block), m_offsets(offsets) {}

    // The buffers not in flight; any thread.
    struct free_list_t {
        std::mutex mutex;
        std::condition_variable returned;
        std::vector<char*> buffers;  // guarded by mutex
        std::atomic<uint64_t> bytes{0};

        void Done(char* buffer, uint64_t bytesRead) {
            bytes += bytesRead;
            {
                const std::lock_guard<std::mutex> lock(mutex);
                buffers.push_back(buffer);
            }
            returned.notify_one();
        }
    };

    struct task_t : io::io_async_task_t {
        std::shared_ptr<free_list_t> free;
        char* buffer = nullptr;
        void Complete(uint64_t bytes) override { free->Done(buffer, bytes); }
        void Failed(const std::exception& e) override {
            std::fprintf(stderr, "read failed: %s\n", e.what());
            free->Done(buffer, 0);
        }
    };

    void Run(const std::vector<char*>& buffers) {
        m_free->buffers.assign(buffers.begin(), buffers.end());
        for (const uint64_t offset : m_offsets) {
            char* const buffer = Take(1);
            auto task = boost::make_shared<task_t>();
            task->free = m_free;
            task->buffer = buffer;
            m_submit(buffer, m_block, offset, task);
        }
        // Every buffer back: every read done.
        Take(buffers.size());
    }
    uint64_t Bytes() const { return m_free->bytes.load(); }

private:
    // Sleeps until `count` buffers are free and takes the last of them.
    char* Take(size_t count) {
        std::unique_lock<std::mutex> lock(m_free->mutex);
        if (!m_free->returned.wait_for(lock, std::chrono::minutes(1),
                                       [&] { return m_free->buffers.size() >= count; }))
            throw std::runtime_error("no read completed within a minute");
        char* const buffer = m_free->buffers.back();
        m_free->buffers.pop_back();
        return buffer;
    }

    submit_t m_submit;
    uint64_t m_block;
    const std::vector<uint64_t>& m_offsets;
    std::shared_ptr<free_list_t> m_free = std::make_shared<free_list_t>();
};

struct figures_t {
    double mbPerSecond = 0;
    double cpuSeconds = 0;  // ours: the whole process's user + system time over the reads
    uint64_t bytes = 0;     // read, as the side counted them
};

// Keeps depth reads of block bytes in flight through submit until a read at every offset is done.
figures_t Measure(const read_loop_t::submit_t& submit, uint64_t block, uint32_t depth,
                  const std::vector<uint64_t>& offsets) {
    std::vector<char*> buffers;
    for (uint32_t i = 0; i < depth; ++i)
        buffers.push_back(static_cast<char*>(std::aligned_alloc(4096, block)));
    read_loop_t loop(submit, block, offsets);
    const double cpuBefore = bench::ProcessCpuSeconds();
    const auto began = std::chrono::steady_clock::now();
    loop.Run(buffers);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const double cpu = bench::ProcessCpuSeconds() - cpuBefore;
    for (char* buffer : buffers)
        std::free(buffer);
    return {static_cast<double>(loop.Bytes()) / 1e6 / seconds, cpu, loop.Bytes()};
}

figures_t Ours(const std::string& path, uint64_t block, uint32_t depth,
               const std::vector<uint64_t>& offsets) {
    io::async::OSFileHandle handle(posix::posix_file_t::OpenFile4ReadDirect(path), false);
    auto context = std::make_shared<io::async::CAsyncIoContext>(
        depth, std::make_unique<posix::CLinuxAsyncEngine>(depth));
    std::atomic<bool> stop{false};
    std::thread processor([&] {
        while (!stop)
            context->WaitAndProcess(100);
    });
    const figures_t figures = Measure(
        [&](char* buffer, uint64_t size, uint64_t offset,
            const boost::shared_ptr<io::io_async_task_t>& task) {
            context->ReadAsync(&handle, 1, buffer, size, offset, task);
        },
        block, depth, offsets);
    stop = true;
    processor.join();
    context->TerminateAll();
    return figures;
}

// The file device's ReadAsync on a file opened for direct I/O with asynchronous reads: its reader
// keeps MaxParallelAsyncReadRequestPerFile (32) reads in the kernel.
figures_t OursFile(const std::string& path, uint64_t block, uint32_t depth,
                   const std::vector<uint64_t>& offsets) {
    const auto file = posix::posix_file_t::OpenFile4ReadDirect(path, false, true);
    const figures_t figures = Measure(
        [&](char* buffer, uint64_t size, uint64_t offset,
            const boost::shared_ptr<io::io_async_task_t>& task) {
            file->ReadAsync(buffer, size, offset, task);
        },
        block, depth, offsets);
    if (!file->IsAsyncRead()) std::fprintf(stderr, "aio_bench: the file fell back to synchronous reads\n");
    return figures;
}

figures_t Fio(const std::string& path, uint64_t block, uint32_t depth, const std::vector<uint64_t>& offsets) {
    const bench::fio_figures_t fio = bench::ReplayReads(path, offsets, block, depth);
    return {fio.mbPerSecond, fio.cpuSeconds, fio.bytes};
}

// One line of the comparison: the engine (through the request context) or the file's ReadAsync.
struct row_t {
    const char* name;  // for --rows
    const char* label;
    bool file;
    uint64_t block;
    uint32_t depth;
};

constexpr row_t kRows[] = {
    {"64k-d1", "engine, 64 KiB random, depth 1", false, 64 * 1024, 1},
    {"64k-d8", "engine, 64 KiB random, depth 8", false, 64 * 1024, 8},
    {"64k-d32", "engine, 64 KiB random, depth 32", false, 64 * 1024, 32},
    {"1m-d1", "engine, 1 MiB random, depth 1", false, kMiB, 1},
    {"1m-d8", "engine, 1 MiB random, depth 8", false, kMiB, 8},
    {"1m-d32", "engine, 1 MiB random, depth 32", false, kMiB, 32},
    {"file-64k-d32", "file ReadAsync, 64 KiB random, depth 32", true, 64 * 1024, 32},
};

}  // namespace

int main(int argc, char** argv) {
    std::string dir;
    uint64_t gib = 2, readMib = 1024, repeats = 4;
    std::vector<std::string> rowNames;
    for (const row_t& row : kRows)
        rowNames.push_back(row.name);
    std::vector<std::string> rows = rowNames;
    std::string side = "both", keepFile = "no";
    bench::command_line_t line(
        "aio_bench",
        "Random O_DIRECT reads of one file through the asynchronous request context and "
        "through the file's\nReadAsync, against fio's libaio engine replaying the same "
        "offsets.");
    line.TemporaryFolder("--dir", dir, "where the file aio_bench.bin is made; it must take O_DIRECT")
        .Count("--gib", gib, "GiB of the file", 1, 1024)
        .Count("--read-mib", readMib, "MiB each side reads per row and run", 1, 1 << 20)
        .Count("--repeat", repeats, "runs of each row, the sides by turns", 1, 1000)
        .Names("--rows", rows, rowNames, "the rows to run")
        .Choice("--side", side, {"both", "ours", "fio"}, "the sides to run; one alone, for profiling")
        .Choice("--keep", keepFile, {"no", "yes"},
                "yes: a file of the right size is used as it is, and kept at the end");
    if (const auto status = line.Parse(argc, argv)) return *status;
    const uint64_t fileSize = gib * 1024 * kMiB;
    const uint64_t readBytes = readMib * kMiB;
    const int repeat = static_cast<int>(repeats);
    const bool ours = side != "fio", fio = side != "ours";
    const bool keep = keepFile == "yes";
    const std::string path = dir + "/aio_bench.bin";
    try {
        std::error_code error;
        if (!keep || std::filesystem::file_size(path, error) != fileSize)
            bench::MakeIncompressibleFile(path, fileSize, 1);
        const std::string heading = "median of " + std::to_string(repeat) + " runs";
        std::printf("%-40s | %9s %9s | %6s %6s | %14s %14s\n", heading.c_str(), "ours MB/s", "fio MB/s",
                    "x med", "x best", "ours CPU/MiB", "fio CPU/MiB");
        for (const row_t& row : kRows) {
            if (std::find(rows.begin(), rows.end(), row.name) == rows.end()) continue;
            const uint64_t count = readBytes / row.block;
            std::vector<double> oursRates, fioRates, oursCpu, fioCpu;
            const auto cpuPerMib = [](const figures_t& f) {
                return f.bytes > 0 ? f.cpuSeconds * 1e6 / (static_cast<double>(f.bytes) / kMiB) : 0.0;
            };
            for (int run = 0; run < repeat; ++run) {
                const std::vector<uint64_t> offsets =
                    bench::RandomOffsets(bench::RunSeed(run), count, fileSize, row.block);
                // Alternate which side goes first, so that a drift of the machine falls on both.
                for (int turn = 0; turn < 2; ++turn) {
                    if ((turn == run % 2) && ours) {
                        const figures_t f = row.file ? OursFile(path, row.block, row.depth, offsets)
                                                     : Ours(path, row.block, row.depth, offsets);
                        oursRates.push_back(f.mbPerSecond);
                        oursCpu.push_back(cpuPerMib(f));
                    } else if ((turn != run % 2) && fio) {
                        const figures_t f = Fio(path, row.block, row.depth, offsets);
                        fioRates.push_back(f.mbPerSecond);
                        fioCpu.push_back(cpuPerMib(f));
                    }
                }
            }
            const double oursMedian = bench::Median(oursRates), fioMedian = bench::Median(fioRates);
            const double ratio = fioMedian > 0 ? oursMedian / fioMedian : 0;
            const double bestRatio =
                bench::Best(fioRates) > 0 ? bench::Best(oursRates) / bench::Best(fioRates) : 0;
            std::printf("%-40s | %9.1f %9.1f | %6.2f %6.2f | %11.1f us %11.1f us\n", row.label, oursMedian,
                        fioMedian, ratio, bestRatio, bench::Median(oursCpu), bench::Median(fioCpu));
            std::fflush(stdout);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "aio_bench: %s\n", e.what());
        if (!keep) std::filesystem::remove(path);
        return 1;
    }
    if (!keep) std::filesystem::remove(path);
    return 0;
}
