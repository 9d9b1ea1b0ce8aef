// Sequential reads of one file in 2 MiB requests, in one run:
//  - the aligned host file (direct I/O; whole aligned 2 MiB reads go straight into the caller's
//    aligned buffer, without its bounce block) against dd iflag=direct bs=2M copying the same file to
//    /dev/null;
//  - the reopening host file against the plain host file, both over the page cache after a warm-up
//    pass and both with direct I/O, with a reopen every GiB (the smallest period the option allows)
//    and after every request (period 0, the worst case).
// MB/s of both sides and their ratio (ours / baseline: above 1 is faster). The sides of a comparison
// take turns, --reps runs each, and the best run counts for each side, so that a stray stall of the
// machine does not decide the ratio; dd's time is the one it reports for its copy (its start is not
// counted, as our side holds none).
// Its options and their defaults: host_file_bench --help. The file "host_file_bench.bin" is made in
// the folder and removed at the end. The folder must be on a file system that takes O_DIRECT (not
// tmpfs).

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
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

}  // namespace

int main(int argc, char** argv) {
    std::string dir = std::filesystem::temp_directory_path().string();
    uint64_t gib = 1, reps = 3;
    bench::command_line_t line("host_file_bench",
                               "Sequential 2 MiB reads of one file through the aligned host file against dd "
                               "iflag=direct bs=2M,\nand through the reopening host file against the plain "
                               "one, over the page cache and with direct I/O.");
    line.Folder("--dir", dir,
                "where the file host_file_bench.bin is made; it must take O_DIRECT, as tmpfs does not")
        .Count("--gib", gib, "GiB of the file", 1, 1024)
        .Count("--reps", reps, "runs of each side, by turns; the best counts", 1, 1000);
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
    } catch (const std::exception& e) {
        std::fprintf(stderr, "host_file_bench: %s\n", e.what());
        ::unlink(path.c_str());
        return 1;
    }
    ::unlink(path.c_str());
    return 0;
}
