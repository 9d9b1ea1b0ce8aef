// The background size calculation against `du -sb --apparent-size` on the same tree, in one run:
// a generated tree of 200,000 files in 20,000 folders (20 folders of 999 folders each, 10 files per
// folder, sizes from 0 to 64 KiB made by ftruncate, so the tree takes almost no disk space), sized
// with 1, 4 and 8 worker threads. Each side runs 5 times after one warm-up walk, the first side
// changing from round to round; the median seconds and the ratio (ours / du: below 1 is faster) are
// printed. du also counts the folders' own sizes, so its byte total is larger than ours by those; the
// file totals must agree with the sizes the generator chose.
// Its options and their defaults: async_size_bench --help.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_measure.h"
#include "bench/command_line.h"
#include "bench/fio_run.h"
#include "fs/hostfs/async_size_processor.h"
#include "fs/hostfs/local_directory_source.h"
#include "tests/support/run_command.h"

namespace {

constexpr int kTopFolders = 20;
constexpr int kFoldersPerTop = 999;
constexpr int kFilesPerFolder = 10;

// The tree's total file bytes.
uint64_t MakeTree(const std::string& root) {
    std::mt19937 random(1);
    uint64_t total = 0;
    const auto fill = [&](const std::string& folder) {
        std::filesystem::create_directories(folder);
        for (int f = 0; f < kFilesPerFolder; ++f) {
            const std::string path = folder + "/file " + std::to_string(f) + ".dat";
            const off_t size = static_cast<off_t>(random() % 65537);
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0 || ::ftruncate(fd, size) != 0) throw std::runtime_error("cannot create " + path);
            ::close(fd);
            total += static_cast<uint64_t>(size);
        }
    };
    for (int t = 0; t < kTopFolders; ++t) {
        const std::string top = root + "/top " + std::to_string(t);
        fill(top);
        for (int s = 0; s < kFoldersPerTop; ++s)
            fill(top + "/folder " + std::to_string(s));
    }
    return total;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

fslib::SAsyncSizeResult Ours(const std::string& root, uint32_t threads) {
    fslib::SAsyncSizeThreadBudget budget;
    fslib::CAsyncSizeProcessor::ReadSettings(budget, threads);
    auto processor = boost::make_shared<fslib::CAsyncSizeProcessor>(
        budget, boost::make_shared<fslib::CLocalDirectorySource>(root),
        std::vector<fslib::SAsyncSizeFilterInput>{{1, "", ""}});
    std::vector<fslib::SAsyncSizeResult> results;
    while (!processor->GetResults(results, 600)) {
    }
    return results.at(0);
}

uint64_t Du(const std::string& root) {
    const testsupport::CommandResult result = testsupport::RunCommand({"du", "-sb", "--apparent-size", root});
    if (result.exitCode != 0) throw std::runtime_error("du failed: " + result.err);
    return std::stoull(result.out);
}

}  // namespace

int main(int argc, char** argv) {
    std::string base;
    bench::command_line_t line(
        "async_size_bench",
        "The background size calculation with 1, 4 and 8 worker threads against du -sb "
        "--apparent-size,\non a generated tree of 200,000 files in 20,000 folders.");
    line.TemporaryFolder("--dir", base,
                         "where the tree \"async_size_bench tree\" is made, replacing one left there");
    if (const auto status = line.Parse(argc, argv)) return *status;
    const std::string root = base + "/async_size_bench tree";
    std::filesystem::remove_all(root);
    std::printf("making %d files in %d folders below %s ...\n",
                kTopFolders * (kFoldersPerTop + 1) * kFilesPerFolder, kTopFolders * (kFoldersPerTop + 1),
                root.c_str());
    const uint64_t expectedBytes = MakeTree(root);
    Du(root);  // warm-up: both sides then find the folders in the kernel's caches
    std::printf("%8s %14s %12s %12s %10s %10s %7s %10s %10s\n", "threads", "files", "folders", "bytes",
                "ours s", "du s", "ratio", "ours CPU s", "du CPU s");
    for (const uint32_t threads : {1u, 4u, 8u}) {
        std::vector<double> ours, oursCpu;
        std::vector<double> du, duCpu;
        fslib::SAsyncSizeResult result;
        uint64_t duBytes = 0;
        // The rounds take turns, the first side changing from round to round.
        for (int round = 0; round < 5; ++round)
            for (int turn = 0; turn < 2; ++turn) {
                if ((turn + round) % 2 == 0) {
                    const bench::call_time_t t = bench::TimeInProcess([&] { result = Ours(root, threads); });
                    ours.push_back(t.seconds);
                    oursCpu.push_back(t.cpuSeconds);
                } else {
                    const double cpuBefore = bench::ChildrenCpuSeconds();
                    const auto began = std::chrono::steady_clock::now();
                    duBytes = Du(root);
                    du.push_back(bench::SecondsOf(began));
                    duCpu.push_back(bench::ChildrenCpuSeconds() - cpuBefore);
                }
            }
        std::printf("%8u %14llu %12llu %12llu %10.4f %10.4f %7.3f %10.4f %10.4f%s\n", threads,
                    static_cast<unsigned long long>(result.files),
                    static_cast<unsigned long long>(result.folders),
                    static_cast<unsigned long long>(result.bytes), Median(ours), Median(du),
                    Median(ours) / Median(du), Median(oursCpu), Median(duCpu),
                    result.bytes == expectedBytes ? "" : "  (file bytes differ from the generator's!)");
        if (threads == 1)
            std::printf("%8s %14s %12s %12llu (du, folders included)\n", "", "", "",
                        static_cast<unsigned long long>(duBytes));
    }
    std::filesystem::remove_all(root);
    return 0;
}
