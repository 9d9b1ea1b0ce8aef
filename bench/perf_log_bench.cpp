// The performance log against its baselines, in one run:
//   1. the cost of a disabled test, and of PerfEvent(id, fd, n) on a disabled identifier, against a
//      bare bitset test loop;
//   2. enabled throughput (records/s, MB/s) with a 10 MiB buffer, on 1 and 8 threads, against
//      fwrite of the same records into a FILE* with a 10 MiB setvbuf buffer under a mutex. Our log
//      syncs its file after every buffer it writes (it must survive a crash of the agent), so the
//      baseline flushes and syncs at the same points: whenever its buffer cannot take the next
//      record, and at the end. Three runs of each side by turns; the medians count.
// Its options and their defaults: perf_log_bench --help.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/command_line.h"
#include "bench/micro_timer.h"
#include "perf/perf_events.h"
#include "perf/perf_log_format.h"
#include "perf/perf_seams.h"

namespace {

constexpr int kEnabled = 0x0105;
constexpr int kDisabled = 0x0106;
constexpr size_t kBuffer = 10 * 1024 * 1024;
constexpr size_t kRecordBytes = perf::kPerfRecordHeaderSize + 14;

// Runs body(thread, records) on `threads` threads, each with its share of the records.
template <class Body>
double OnThreads(int threads, size_t records, Body body) {
    const auto began = std::chrono::steady_clock::now();
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t)
        running.emplace_back([&, t] { body(t, records / static_cast<size_t>(threads)); });
    for (auto& thread : running)
        thread.join();
    return bench::SecondsOf(began);
}

// Writes what stdio holds and syncs the file, as our log does with each full buffer.
bool FlushAndSync(FILE* file) {
    return std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
}

// The baseline: the same 34-byte records, stamped the same way, through stdio, synced where ours is.
double Fwrite(const std::string& path, int threads, size_t records) {
    FILE* file = std::fopen(path.c_str(), "ab");
    if (file == nullptr) throw std::runtime_error("cannot open " + path);
    std::vector<char> buffer(kBuffer);
    std::setvbuf(file, buffer.data(), _IOFBF, buffer.size());
    std::mutex lock;
    size_t filled = 0;   // guarded by lock: the bytes in stdio's buffer
    bool synced = true;  // guarded by lock
    const perf::SPerfSeams& seams = perf::GetPerfSeams();
    const double seconds = OnThreads(threads, records, [&](int, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            unsigned char record[kRecordBytes];
            std::lock_guard<std::mutex> guard(lock);
            perf::SPerfRecordHeader header;
            header.tick = seams.monotonicNs();
            header.threadTag = seams.threadTag();
            header.id = kEnabled;
            header.dataSize = 14;
            perf::StorePerfRecordHeader(header, record);
            record[20] = 0;
            const int32_t fd = 7;
            std::memcpy(record + 21, &fd, 4);
            record[25] = 1;
            const uint64_t n = i;
            std::memcpy(record + 26, &n, 8);
            if (filled + sizeof(record) > kBuffer) {
                synced = FlushAndSync(file) && synced;
                filled = 0;
            }
            std::fwrite(record, 1, sizeof(record), file);
            filled += sizeof(record);
        }
    });
    // Timed, as our side's close, which writes and syncs its last buffer.
    const auto closeBegan = std::chrono::steady_clock::now();
    synced = FlushAndSync(file) && synced;
    std::fclose(file);
    if (!synced) throw std::runtime_error("the baseline could not write or sync " + path);
    return seconds + bench::SecondsOf(closeBegan);
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t records = 2000000;
    std::string base;
    bench::command_line_t line(
        "perf_log_bench",
        "The performance log: a disabled event against a bare bitset test, and enabled "
        "records from 1 and\n8 threads against fwrite of the same records into a "
        "buffered FILE* synced where the log syncs.");
    line.Count("--records", records, "records each side writes per run, shared among its threads", 8)
        .TemporaryFolder("--folder", base, "where the logs are written, in a folder of its own");
    if (const auto status = line.Parse(argc, argv)) return *status;
    std::string pattern = base + "/perf_log_bench.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror(("mkdtemp in " + base).c_str());
        return 1;
    }
    const std::string folder = pattern;

    perf::CPerfEventTable table;
    table.EnableEvent(kEnabled);
    perf::CPerfManager& manager = perf::CPerfManager::Instance();
    manager.SetEventTable(table);

    // 1. Disabled events.
    std::bitset<65536> bits;
    bits.set(kEnabled);
    volatile unsigned sink = 0;
    unsigned id = kDisabled;
    const int loop = 1000;
    const auto [bitset, test, event] = bench::MedianCallTimesByTurns(
        5, std::chrono::milliseconds(50),
        [&] {
            unsigned found = 0;
            for (int i = 0; i < loop; ++i)
                found += bits.test(id + static_cast<unsigned>(i & 1) * 0x100);
            sink = sink + found;
        },
        [&] {
            unsigned found = 0;
            for (int i = 0; i < loop; ++i)
                found += perf::IsPerfEventEnabled(id + static_cast<unsigned>(i & 1) * 0x100);
            sink = sink + found;
        },
        [&] {
            for (int i = 0; i < loop; ++i)
                perf::PerfEvent(static_cast<int>(id) + (i & 1) * 0x100, 7, uint64_t{4096});
        });
    std::printf("| disabled, per call | ns | ratio to bitset | CPU ns |\n|---|---:|---:|---:|\n");
    const auto disabled = [&](const char* what, const bench::call_time_t& t) {
        std::printf("| %s | %.3f | %.3f | %.3f |\n", what, t.seconds * 1e9 / loop, t.seconds / bitset.seconds,
                    t.cpuSeconds * 1e9 / loop);
    };
    disabled("bare bitset test", bitset);
    disabled("IsPerfEventEnabled", test);
    disabled("PerfEvent(id, fd, n)", event);
    std::printf("\n");

    // 2. Enabled throughput.
    std::printf(
        "| threads | side | records/s | MB/s | ratio to fwrite | CPU ns/record "
        "|\n|---|---|---:|---:|---:|---:|\n");
    for (const int threads : {1, 8}) {
        // Three runs of each side by turns, the first changing from run to run; each run writes a
        // new file. The medians count.
        std::vector<double> oursRuns, theirRuns, oursCpu, theirCpu;
        for (int run = 0; run < 3; ++run)
            for (int turn = 0; turn < 2; ++turn) {
                const std::string name = std::to_string(threads) + "." + std::to_string(run) + ".bin";
                if ((turn + run) % 2 == 0) {
                    manager.Open(folder + "/ours." + name, kBuffer);
                    const double cpuBefore = bench::ProcessCpuNow();
                    const double seconds = OnThreads(threads, records, [](int t, size_t count) {
                        for (size_t i = 0; i < count; ++i)
                            perf::PerfEvent(kEnabled, t, uint64_t{i});
                    });
                    const auto closeBegan = std::chrono::steady_clock::now();
                    manager.CloseLog();  // the last buffer reaches the file
                    oursRuns.push_back(seconds + bench::SecondsOf(closeBegan));
                    oursCpu.push_back(bench::ProcessCpuNow() - cpuBefore);
                } else {
                    try {
                        const double cpuBefore = bench::ProcessCpuNow();
                        theirRuns.push_back(Fwrite(folder + "/fwrite." + name, threads, records));
                        theirCpu.push_back(bench::ProcessCpuNow() - cpuBefore);
                    } catch (const std::exception& e) {
                        std::fprintf(stderr, "perf_log_bench: %s\n", e.what());
                        std::filesystem::remove_all(folder);
                        return 1;
                    }
                }
            }
        const double oursTotal = bench::MedianOfRounds(oursRuns), theirs = bench::MedianOfRounds(theirRuns);
        // The records written: each thread writes its whole share.
        const double n =
            static_cast<double>(records / static_cast<uint64_t>(threads) * static_cast<uint64_t>(threads));
        const double mb = n * kRecordBytes / 1e6;
        std::printf("| %d | PerfEvent | %.0f | %.1f | %.2f | %.1f |\n", threads, n / oursTotal,
                    mb / oursTotal, oursTotal / theirs, bench::MedianOfRounds(oursCpu) * 1e9 / n);
        std::printf("| %d | fwrite under a mutex | %.0f | %.1f | 1 | %.1f |\n", threads, n / theirs,
                    mb / theirs, bench::MedianOfRounds(theirCpu) * 1e9 / n);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
