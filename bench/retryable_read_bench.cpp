// Sequential 1 MiB reads of one file over the page cache, in one run: through the retrying read
// stream of network-share files, through the plain host read stream, and dd bs=1M of=/dev/null as
// the floor. Nothing fails, so the retrying stream's cost is its bookkeeping alone and should be
// near zero. MB/s of each side and the ratio against dd (ours / dd time: above 1 is faster); the
// sides take turns, --reps runs each, and the best run counts for each side. dd's time is the one it
// reports for its copy (its start is not counted); ours opens its stream inside its timing.
// Its options and their defaults: retryable_read_bench --help. The file "retryable_read_bench.bin" is
// made in the folder and removed at the end.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_files.h"
#include "bench/bench_measure.h"
#include "bench/command_line.h"
#include "bench/fio_run.h"
#include "fs/hostfs/hostfs_file_stream.h"
#include "fs/hostfs/hostfs_operations.h"
#include "fs/hostfs/retryable/retryable_file_rstream.h"

namespace {

constexpr size_t kRequest = 1048576;

void ReadThrough(fslib::file_rstream_t& stream, uint64_t size) {
    static std::vector<char> buffer(kRequest);
    uint64_t total = 0;
    for (;;) {
        const size_t n = stream.Read(buffer.data(), buffer.size());
        if (fslib::file_rstream_t::IsEndOfData(n)) break;
        total += n;
    }
    if (total != size) throw std::runtime_error("short read");
}

// dd's own time for its copy (its process start is not counted, as ours holds none) and its CPU time.
bench::call_time_t Dd(const std::string& path) {
    return bench::DdRun("if=" + path + " of=/dev/null bs=1M");
}

// MB/s of a side, its ratio against dd and its CPU time per GiB read.
void Row(const char* name, uint64_t size, const bench::call_time_t& side, const bench::call_time_t& dd) {
    std::printf("%-34s | %9.1f %7.3f | %9.4f\n", name, static_cast<double>(size) / 1e6 / side.seconds,
                dd.seconds / side.seconds, side.cpuSeconds / (static_cast<double>(size) / (1u << 30)));
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir;
    uint64_t gib = 1, reps = 3;
    bench::command_line_t line("retryable_read_bench",
                               "Sequential 1 MiB reads of one file over the page cache through the retrying "
                               "read stream of\nnetwork-share files and through the plain host read stream, "
                               "against dd bs=1M of=/dev/null.");
    line.TemporaryFolder("--dir", dir, "where the file retryable_read_bench.bin is made")
        .Count("--gib", gib, "GiB of the file", 1, 1024)
        .Count("--reps", reps, "runs of each side, by turns; the best counts", 1, 1000);
    if (const auto status = line.Parse(argc, argv)) return *status;
    const uint64_t size = gib << 30;
    const std::string path = dir + "/retryable_read_bench.bin";
    try {
        bench::MakeIncompressibleFile(path, size, 11);
        Dd(path);  // the page cache holds the file for every side
        const std::vector<bench::call_time_t> best = bench::BestRunsByTurns(
            static_cast<int>(reps), {[&] { return Dd(path); },
                                     [&] {
                                         return bench::TimeInProcess([&] {
                                             fslib::hostfs::hostfs_file_rstream_t plain(path, false);
                                             ReadThrough(plain, size);
                                         });
                                     },
                                     [&] {
                                         return bench::TimeInProcess([&] {
                                             fslib::hostfs::retryable::CRetryableFileRstream retrying(
                                                 path, false, fslib::hostfs::kNetworkRetryCount,
                                                 fslib::hostfs::kNetworkRetryDelayMs);
                                             ReadThrough(retrying, size);
                                         });
                                     }});
        const bench::call_time_t ddTime = best[0], plainTime = best[1], retryingTime = best[2];
        std::printf("%-34s | %9s %7s | %9s\n", "sequential 1 MiB reads (cached)", "MB/s", "vs dd",
                    "CPU s/GiB");
        Row("dd bs=1M of=/dev/null", size, ddTime, ddTime);
        Row("plain host stream", size, plainTime, ddTime);
        Row("retrying stream", size, retryingTime, ddTime);
        std::printf("%-34s | %9s %7.3f\n", "retrying / plain", "", plainTime.seconds / retryingTime.seconds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "retryable_read_bench: %s\n", e.what());
        ::unlink(path.c_str());
        return 1;
    }
    ::unlink(path.c_str());
    return 0;
}
