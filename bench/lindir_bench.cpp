// The directory enumerator on a generated tree, in one run: 99,000 empty files in 5,000 folders below
// its root (50 folders of 99 folders each, 20 files in each of those 4,950), 104,000 entries in all.
// Measured, in entries per second:
//
//   walk        EnumerateNext to the end (pages of 1000 records, as the file-system context asks),
//               against `find ROOT -printf '%p %s %u %g %m\n'` (the same facts: path, size, owner,
//               group and mode, names looked up)
//   listing     StartListing and ListNext of every folder with ACL modes 0 (no hash), 1 (hash of every
//               entry over its extended attributes) and 2 (folders only), against find for mode 0 and
//               `getfacl -R ROOT` (which reads every entry's ACL) for modes 1 and 2
//
// Each side runs three times after one warming walk, the first side changing from round to round;
// medians and ratios (ours / theirs: below 1 is faster). The background size calculation has its own
// benchmark (async_size_bench).
// Its options and their defaults: lindir_bench --help.

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_measure.h"
#include "bench/command_line.h"
#include "bench/fio_run.h"
#include "fs/lindir/lin_dir_enum.h"

namespace {

constexpr int kTop = 50;
constexpr int kSub = 99;
constexpr int kFiles = 20;
constexpr int kAllFiles = kTop * kSub * kFiles;
constexpr int kAllFolders = kTop + kTop * kSub;

// A count with its thousands grouped, as the help writes it.
std::string Grouped(int n) {
    const std::string digits = std::to_string(n);
    std::string text;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
}

// Seconds of a shell command with its output thrown away (-1 when it failed), and the CPU time of
// its processes (the shell's too).
bench::call_time_t TimeCommand(const std::string& command) {
    const double cpuBefore = bench::ChildrenCpuSeconds();
    const auto began = std::chrono::steady_clock::now();
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return {status == 0 ? bench::SecondsOf(began) : -1.0, bench::ChildrenCpuSeconds() - cpuBefore};
}

uint64_t Walk(const std::string& root) {
    fslib::lindir::lin_dir_enum walk;
    std::string xml;
    walk.StartEnumeration(root, "", "", false, xml);
    uint64_t entries = 0;
    uint64_t inPage = 0;
    const fslib::lindir::lin_dir_enum::callback_t count = [&](const fslib::lindir::SEntryInfo&) {
        ++entries;
        return ++inPage < 1000;
    };
    while (walk.EnumerateNext(count))
        inPage = 0;
    return entries;
}

uint64_t ListAll(const std::vector<std::string>& folders, uint8_t aclMode) {
    uint64_t bytes = 0;
    for (const std::string& folder : folders) {
        fslib::lindir::lin_dir_enum listing;
        std::string xml;
        listing.StartListing(folder, "", "", aclMode, 0, xml);
        std::string page;
        while (listing.ListNext(page))
            bytes += page.size();
        bytes += page.size();
    }
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    std::string base;
    bench::command_line_t line("lindir_bench",
                               "The directory enumerator's walk and its listings (ACL modes 0, 1, 2) on a "
                               "generated tree of\n" +
                                   Grouped(kAllFiles) + " empty files in " + Grouped(kAllFolders) +
                                   " folders, against find -printf and getfacl -R.");
    line.TemporaryFolder("--folder", base, "where the tree is made, in a folder of its own");
    if (const auto status = line.Parse(argc, argv)) return *status;
    std::string pattern = base + "/lindir_bench_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror(("mkdtemp in " + base).c_str());
        return 1;
    }
    const std::string root = pattern + "/root";
    std::vector<std::string> folders = {root};
    for (int t = 0; t < kTop; ++t) {
        const std::string top = root + "/t" + std::to_string(t);
        folders.push_back(top);
        for (int s = 0; s < kSub; ++s) {
            const std::string sub = top + "/s" + std::to_string(s);
            std::filesystem::create_directories(sub);
            folders.push_back(sub);
            for (int f = 0; f < kFiles; ++f)
                std::ofstream(sub + "/f" + std::to_string(f));
        }
    }
    const uint64_t total = Walk(root);  // warms the caches
    const std::string find = "find " + root + " -printf '%p %s %u %g %m\\n'";
    const std::string getfacl = "getfacl -R " + root;
    std::vector<double> walk, findTimes, listing[3], getfaclTimes;
    std::vector<double> walkCpu, findCpu, listingCpu[3], getfaclCpu;
    const auto ours = [&] {
        bench::call_time_t t = bench::TimeInProcess([&] { Walk(root); });
        walk.push_back(t.seconds);
        walkCpu.push_back(t.cpuSeconds);
        for (uint8_t mode = 0; mode < 3; ++mode) {
            t = bench::TimeInProcess([&] { ListAll(folders, mode); });
            listing[mode].push_back(t.seconds);
            listingCpu[mode].push_back(t.cpuSeconds);
        }
    };
    const auto theirs = [&] {
        bench::call_time_t t = TimeCommand(find);
        findTimes.push_back(t.seconds);
        findCpu.push_back(t.cpuSeconds);
        t = TimeCommand(getfacl);
        getfaclTimes.push_back(t.seconds);
        getfaclCpu.push_back(t.cpuSeconds);
    };
    // The rounds take turns, the first side changing from round to round.
    for (int round = 0; round < 3; ++round) {
        if (round % 2 == 0) {
            ours();
            theirs();
        } else {
            theirs();
            ours();
        }
    }
    std::filesystem::remove_all(pattern);
    if (bench::Median(findTimes) <= 0 || bench::Median(getfaclTimes) <= 0) {
        std::fprintf(stderr, "find or getfacl failed\n");
        return 1;
    }
    const double n = static_cast<double>(total);
    std::printf("tree: %d files in %d folders below its root\n", kAllFiles, kAllFolders);
    std::printf(
        "| operation | entries | ours entries/s | baseline | baseline entries/s | ratio | ours CPU s | "
        "baseline "
        "CPU s |\n");
    std::printf("|---|---:|---:|---|---:|---:|---:|---:|\n");
    const auto row = [&](const char* name, const std::vector<double>& ours,
                         const std::vector<double>& oursCpu, const char* baseline,
                         const std::vector<double>& theirs, const std::vector<double>& theirsCpu) {
        std::printf("| %s | %.0f | %.0f | %s | %.0f | %.2f | %.3f | %.3f |\n", name, n,
                    n / bench::Median(ours), baseline, n / bench::Median(theirs),
                    bench::Median(ours) / bench::Median(theirs), bench::Median(oursCpu),
                    bench::Median(theirsCpu));
    };
    row("walk", walk, walkCpu, "find -printf", findTimes, findCpu);
    row("listing, ACL mode 0", listing[0], listingCpu[0], "find -printf", findTimes, findCpu);
    row("listing, ACL mode 1", listing[1], listingCpu[1], "getfacl -R", getfaclTimes, getfaclCpu);
    row("listing, ACL mode 2", listing[2], listingCpu[2], "getfacl -R", getfaclTimes, getfaclCpu);
    return 0;
}
