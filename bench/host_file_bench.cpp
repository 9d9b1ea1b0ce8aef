// Reads of one file, in one run:
//  - sequential 2 MiB requests through the aligned host file (direct I/O; whole aligned 2 MiB reads
//    go straight into the caller's aligned buffer, without its bounce block) against dd
//    iflag=direct bs=2M copying the same file to /dev/null;
//  - the same requests through the reopening host file against the plain host file, both over the
//    page cache after a warm-up pass and both with direct I/O, with a reopen every GiB (the smallest
//    period the option allows) and after every request (period 0, the worst case);
//  - random reads from one plain host file object (DoRead, the positioned read its callers make, at
//    offsets of their own) on 1 and on --threads threads at once, against pread(2) on one descriptor
//    of the same file from as many threads, with the same offsets and the same buffers, in pieces of
//    4 KiB and 1 MiB, over the page cache after a warm-up pass.
// MB/s of both sides and their ratio (ours / baseline: above 1 is faster). The sides of a comparison
// take turns, --reps runs each, and the best run counts for each side, so that a stray stall of the
// machine does not decide the ratio; dd's time is the one it reports for its copy (its start is not
// counted, as our side holds none).
// Its options and their defaults: host_file_bench --help. The file "host_file_bench.bin" is made in
// the folder and removed at the end. The folder must be on a file system that takes O_DIRECT.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/make_shared.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <latch>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_files.h"
#include "bench/bench_measure.h"
#include "bench/command_line.h"
#include "bench/fio_run.h"
#include "core/text/encoding.h"
#include "fs/filesys/host_file_aligned.h"
#include "fs/filesys/host_file_object.h"
#include "fs/filesys/host_file_with_reopen.h"

namespace {

constexpr uint64_t kMiB = 1048576;
constexpr uint32_t kRequest = 2 * kMiB;

// Reads the whole object front to back in 2 MiB requests, into a buffer aligned for direct I/O as
// the plain object's callers must give it.
void ReadThrough(filesys::filesys_object_t& file, uint64_t size) {
    static const std::unique_ptr<char, decltype(&std::free)> buffer(
        static_cast<char*>(std::aligned_alloc(4096, kRequest)), &std::free);
    uint64_t sum = 0;
    for (uint64_t offset = 0; offset < size; offset += kRequest) {
        file.ReadAt(offset, buffer.get(), kRequest);
        sum += static_cast<unsigned char>(buffer.get()[kRequest - 1]);
    }
    if (sum == 1) std::printf(" ");
}

// dd's own time for its copy (its process start is not counted, as ours holds none) and its CPU time.
bench::call_time_t Dd(const std::string& path) {
    return bench::DdRun("if=" + path + " of=/dev/null iflag=direct bs=2M");
}

int32_t g_period = 1;
filesys::SReopenOptions Period() {
    return {g_period, 0};
}

// MB/s of both sides, their ratio and the CPU time of each per GiB read.
void Row(const char* name, uint64_t size, const bench::call_time_t& ours,
         const bench::call_time_t& baseline) {
    const double mb = static_cast<double>(size) / 1e6, gib = static_cast<double>(size) / (1u << 30);
    std::printf("%-44s | %9.1f %9.1f %7.3f | %9.4f %9.4f\n", name, mb / ours.seconds, mb / baseline.seconds,
                baseline.seconds / ours.seconds, ours.cpuSeconds / gib, baseline.cpuSeconds / gib);
}

// One side of the threaded reads: reads piece bytes at offset into buffer, the whole piece or false.
using piece_read_t = std::function<bool(uint64_t offset, char* buffer, uint32_t piece)>;

// Every thread reads its own offsets into its own buffer; timed from the moment all of them are
// ready to the end of the last, with the process's CPU time over that (every thread's).
bench::call_time_t ReadInThreads(const std::vector<std::vector<uint64_t>>& offsets,
                                 const std::vector<char*>& buffers, uint32_t piece,
                                 const piece_read_t& read) {
    std::latch ready(static_cast<std::ptrdiff_t>(offsets.size()) + 1);
    std::latch go(1);
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < offsets.size(); ++t)
        threads.emplace_back([&, t] {
            ready.count_down();
            go.wait();
            for (const uint64_t offset : offsets[t])
                if (!read(offset, buffers[t], piece)) {
                    failed = true;
                    return;
                }
        });
    ready.arrive_and_wait();
    const double cpuBefore = bench::ProcessCpuNow();
    const auto began = std::chrono::steady_clock::now();
    go.count_down();
    for (std::thread& thread : threads)
        thread.join();
    const bench::call_time_t time{bench::SecondsOf(began), bench::ProcessCpuNow() - cpuBefore};
    if (failed) throw std::runtime_error("a threaded read came back short");
    return time;
}

// The threaded rows: one plain host file object read by 1 and by `threads` threads at once, against
// pread on one descriptor of the file from as many threads; each thread reads `perThread` bytes.
void ThreadedRows(const std::string& path, const std::wstring& wide, uint64_t size, uint64_t threads,
                  uint64_t perThread, int reps) {
    filesys::host_file_object_t object(wide, true, false, true);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    ReadThrough(object, size);  // the page cache holds the file for both sides
    std::vector<std::unique_ptr<char, decltype(&std::free)>> owned;
    std::vector<char*> buffers;
    for (uint64_t t = 0; t < threads; ++t) {
        owned.emplace_back(static_cast<char*>(std::aligned_alloc(4096, kMiB)), &std::free);
        buffers.push_back(owned.back().get());
    }
    const piece_read_t ours = [&object](uint64_t offset, char* buffer, uint32_t piece) {
        return object.DoRead(offset, buffer, piece) == piece;
    };
    const piece_read_t baseline = [fd](uint64_t offset, char* buffer, uint32_t piece) {
        return ::pread(fd, buffer, piece, static_cast<off_t>(offset)) == static_cast<ssize_t>(piece);
    };
    std::printf("%-44s | %9s %9s %7s | %9s %9s\n", "random reads, cached: one object / one fd", "ours MB/s",
                "base MB/s", "ratio", "ours CPU", "base CPU");
    std::printf("%-44s | %9s %9s %7s | %9s %9s\n", "", "", "", "", "s/GiB", "s/GiB");
    try {
        for (const uint32_t piece : {uint32_t{4096}, static_cast<uint32_t>(kMiB)})
            for (const uint64_t count : {uint64_t{1}, threads}) {
                std::vector<std::vector<uint64_t>> offsets;
                for (uint64_t t = 0; t < count; ++t)
                    offsets.push_back(bench::RandomOffsets(bench::RunSeed(static_cast<int>(t)),
                                                           perThread / piece, size, piece));
                const std::vector<bench::call_time_t> best = bench::BestRunsByTurns(
                    reps, {[&] { return ReadInThreads(offsets, buffers, piece, ours); },
                           [&] { return ReadInThreads(offsets, buffers, piece, baseline); }});
                const std::string name = std::to_string(count) + (count == 1 ? " thread, " : " threads, ") +
                                         (piece == 4096 ? "4 KiB" : "1 MiB") + " / pread";
                Row(name.c_str(), count * (perThread / piece) * piece, best[0], best[1]);
            }
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir;
    uint64_t gib = 1, reps = 3, threads = 4, randomMib = 256;
    bench::command_line_t line("host_file_bench",
                               "Sequential 2 MiB reads of one file through the aligned host file against dd "
                               "iflag=direct bs=2M,\nand through the reopening host file against the plain "
                               "one, over the page cache and with direct I/O.");
    line.TemporaryFolder("--dir", dir, "where the file host_file_bench.bin is made; it must take O_DIRECT")
        .Count("--gib", gib, "GiB of the file", 1, 1024)
        .Count("--reps", reps, "runs of each side, by turns; the best counts", 1, 1000)
        .Count("--threads", threads, "threads of the threaded rows beside the one-thread rows", 2, 64)
        .Count("--random-mib", randomMib, "MiB each thread of the threaded rows reads per run", 1, 1 << 16);
    if (const auto status = line.Parse(argc, argv)) return *status;
    const uint64_t size = gib << 30;
    const std::string path = dir + "/host_file_bench.bin";
    const std::wstring wide = ::MultiByteToWide(path);
    try {
        bench::MakeIncompressibleFile(path, size, 7);
        std::printf("%-44s | %9s %9s %7s | %9s %9s\n", "sequential 2 MiB reads", "ours MB/s", "base MB/s",
                    "ratio", "ours CPU", "base CPU");
        std::printf("%-44s | %9s %9s %7s | %9s %9s\n", "", "", "", "", "s/GiB", "s/GiB");

        const auto aligned = boost::make_shared<filesys::host_file_object_aligned_t>(wide, true, false);
        if (!aligned->GetHandle()->IsDirectIo())
            throw std::runtime_error(dir + " refuses O_DIRECT: pass --dir on a disk file system");
        const std::vector<bench::call_time_t> direct = bench::BestRunsByTurns(
            static_cast<int>(reps),
            {[&] { return bench::TimeInProcess([&] { ReadThrough(*aligned, size); }); },
             [&] { return Dd(path); }});
        Row("aligned object / dd iflag=direct bs=2M", size, direct[0], direct[1]);

        filesys::SetReopenOptionsSource(Period);
        for (const bool noCache : {false, true}) {
            filesys::host_file_object_t plain(wide, true, noCache, true);
            if (!noCache) ReadThrough(plain, size);  // the page cache holds the file for every side
            filesys::host_file_object_with_reopen_t everyGib(wide, true, false, noCache);
            filesys::host_file_object_with_reopen_t everyRequest(wide, true, false, noCache);
            // The period is read at every request, so each reopening side sets its own before its run.
            const auto reopening = [&](filesys::filesys_object_t& file, int32_t period) {
                return [&file, period, size] {
                    g_period = period;
                    return bench::TimeInProcess([&] { ReadThrough(file, size); });
                };
            };
            const std::vector<bench::call_time_t> best = bench::BestRunsByTurns(
                static_cast<int>(reps),
                {[&] { return bench::TimeInProcess([&] { ReadThrough(plain, size); }); },
                 reopening(everyGib, 1), reopening(everyRequest, 0)});
            const std::string cache = noCache ? " (direct)" : " (cached)";
            Row(("reopen every GiB / plain host" + cache).c_str(), size, best[1], best[0]);
            Row(("reopen every request / plain host" + cache).c_str(), size, best[2], best[0]);
        }
        ThreadedRows(path, wide, size, threads, randomMib * kMiB, static_cast<int>(reps));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "host_file_bench: %s\n", e.what());
        ::unlink(path.c_str());
        return 1;
    }
    ::unlink(path.c_str());
    return 0;
}
