// Loading a CTP change-tracking file into a changes table, in one run:
//
//   ours     LoadCtpChangesTable over one file of 32M records (--records), records per second
//   python3  reading the same file into array('H') and counting the records at or above the
//            initial index (timed inside Python, elapsed and CPU, so the interpreter's start is not
//            counted)
//   dd       dd bs=64K of the file to /dev/null: the floor of reading the bytes at all (the time dd
//            reports for its copy, so that its start is not counted either; its CPU time is its own
//            and its shell's, start included)
//
// Each side runs three times after one warming read, the first side changing from round to round;
// the medians are printed.
// Its options and their defaults: ctp_bench --help.

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/command_line.h"
#include "bench/fio_run.h"
#include "bench/micro_timer.h"
#include "disk/ctk/ctp_changes_table.h"

namespace {

constexpr uint16_t kInitialIndex = 40000;

// Runs a shell command and returns the numbers it prints (all of its output is read).
std::vector<double> NumbersFrom(const std::string& command) {
    std::vector<double> numbers;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return numbers;
    for (double value = 0; std::fscanf(pipe, "%lf", &value) == 1;)
        numbers.push_back(value);
    ::pclose(pipe);
    return numbers;
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t records = uint64_t{1} << 25;
    std::string base;
    bench::command_line_t line(
        "ctp_bench",
        "LoadCtpChangesTable of one CTP file of random records against python3 reading "
        "them into\narray('H'), with dd bs=64K of the file as the floor of reading the "
        "bytes at all.");
    line.Count("--records", records, "records of the CTP file", 1, uint64_t{1} << 32)
        .TemporaryFolder("--folder", base, "where the file is written, in a folder of its own");
    if (const auto status = line.Parse(argc, argv)) return *status;
    std::string pattern = base + "/ctp_bench_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror(("mkdtemp in " + base).c_str());
        return 1;
    }
    const std::string folder = pattern;
    const std::string path = folder + "/bench.ctp";
    // Random indexes, so about 39% of the records are at or above the initial index.
    const std::string write =
        "/usr/bin/python3 -c 'import os, struct, sys, uuid\n"
        "n = int(sys.argv[2])\n"
        "head = struct.pack(\"<8s8xQQQ16sq\", b\"CtpFile \", 1, 4096, n * 4096, uuid.uuid4().bytes, 1)\n"
        "with open(sys.argv[1], \"wb\") as f:\n"
        "    f.write(head + bytes(512 - len(head)))\n"
        "    for left in range(n, 0, -1048576): f.write(os.urandom(2 * min(left, 1048576)))\n"
        "print(0)' " +
        path + " " + std::to_string(records);
    if (NumbersFrom(write) != std::vector<double>{0}) {
        std::fprintf(stderr, "python3 could not write the file\n");
        std::filesystem::remove_all(folder);
        return 1;
    }
    const std::string python =
        "/usr/bin/python3 -c 'import sys, time\nfrom array import array\n"
        "t, u = time.perf_counter(), time.process_time()\n"
        "a = array(\"H\")\n"
        "with open(sys.argv[1], \"rb\") as f:\n"
        "    f.seek(512); a.frombytes(f.read())\n"
        "c = sum(1 for r in a if r >= " +
        std::to_string(kInitialIndex) +
        ")\n"
        "print(time.perf_counter() - t, c, time.process_time() - u)' " +
        path;
    // By dd's own clock for its copy, so that its start is not counted, as Python's is not.
    const auto ddSeconds = [&] {
        try {
            return bench::DdSeconds("if=" + path + " of=/dev/null bs=64K");
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return -1.0;
        }
    };
    ddSeconds();  // the page cache holds the file from here on

    const disklib::ctk::detail::ctp_file_refs_t refs = {{path, {}, kInitialIndex}};
    std::vector<double> ours, oursCpu;
    std::vector<double> pythons, pythonsCpu;
    double pythonCount = -1;
    std::vector<double> dds, ddsCpu;
    uint64_t changed = 0;
    // The sides take turns, the first of them changing from round to round.
    for (int round = 0; round < 3; ++round)
        for (int turn = 0; turn < 3; ++turn) {
            const int side = (turn + round) % 3;
            if (side == 0) {
                const double cpuBefore = bench::ProcessCpuNow();
                const auto began = std::chrono::steady_clock::now();
                const auto table = disklib::ctk::detail::LoadCtpChangesTable(refs);
                ours.push_back(bench::SecondsOf(began));
                oursCpu.push_back(bench::ProcessCpuNow() - cpuBefore);
                changed = table->GetMatrix()->CountBits(true);
            } else if (side == 1) {
                const std::vector<double> scan = NumbersFrom(python);
                pythons.push_back(scan.size() == 3 ? scan[0] : -1);
                pythonCount = scan.size() == 3 ? scan[1] : -1;
                pythonsCpu.push_back(scan.size() == 3 ? scan[2] : -1);
            } else {
                const double cpuBefore = bench::ChildrenCpuSeconds();
                dds.push_back(ddSeconds());
                ddsCpu.push_back(bench::ChildrenCpuSeconds() - cpuBefore);
            }
        }
    std::filesystem::remove_all(folder);
    if (bench::Median(pythons) <= 0 || bench::Median(dds) <= 0 ||
        pythonCount != static_cast<double>(changed)) {
        std::fprintf(stderr, "python3 or dd failed, or the counts differ (python3: %.0f)\n", pythonCount);
        return 1;
    }
    const double n = static_cast<double>(records);
    std::printf(
        "| records | changed | ours Mrec/s | python3 array Mrec/s | dd 64K Mrec/s | ours / python3 time | "
        "ours / dd time | ours CPU ms | python3 CPU ms | dd CPU ms |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    std::printf("| %llu | %llu | %.2f | %.2f | %.2f | %.4f | %.3f | %.2f | %.2f | %.2f |\n",
                static_cast<unsigned long long>(records), static_cast<unsigned long long>(changed),
                n / bench::Median(ours) / 1e6, n / bench::Median(pythons) / 1e6, n / bench::Median(dds) / 1e6,
                bench::Median(ours) / bench::Median(pythons), bench::Median(ours) / bench::Median(dds),
                bench::Median(oursCpu) * 1e3, bench::Median(pythonsCpu) * 1e3, bench::Median(ddsCpu) * 1e3);
    return 0;
}
