// scripts/bench-report over raw output as scripts/bench-all keeps it (bench/testdata/results: a whole
// run's files, with the header, ctp and disk-image written for these tests).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kFixture = std::string(ZU_SOURCE_DIR) + "/bench/testdata/results";

testsupport::CommandResult Report(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {ZU_PYTHON, "-B", std::string(ZU_SOURCE_DIR) + "/scripts/bench-report"};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::RunCommand(argv);
}

// The results folder: a copy of the fixture, with files replaced or added.
std::string Results(const testsupport::TempDir& temp,
                    const std::vector<std::pair<std::string, std::string>>& files) {
    const std::filesystem::path folder = temp.Path() / "results";
    std::filesystem::copy(kFixture, folder);
    for (const auto& [name, text] : files)
        temp.WriteFile("results/" + name, text);
    return folder.string();
}

// The report's line of a table row: the one that holds every text given.
std::string LineWith(const std::string& report, const std::vector<std::string>& texts) {
    size_t start = 0;
    while (start < report.size()) {
        const size_t end = report.find('\n', start);
        const std::string line = report.substr(start, end - start);
        bool all = true;
        for (const std::string& text : texts)
            all = all && line.find(text) != std::string::npos;
        if (all) return line;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return "";
}

TEST(BenchReport, SpeedsComeFromTheRawFiguresNotFromTheRatiosTheProgramsRounded) {
    testsupport::TempDir temp("zu-bench-report");
    const testsupport::CommandResult r = Report({"--results", Results(temp, {})});
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    // ctp printed its time ratio as 0.030, whose inverse is 33.3; its rates give 914.00 / 27.10 = 33.7.
    const std::string ctp = LineWith(r.out, {"| ctp |", "python3"});
    EXPECT_NE(ctp.find("| 914.0 Mrec/s | 27.10 Mrec/s | 33.7 |"), std::string::npos) << ctp;
    // disk-image printed 0.90 for the VHDX reads at depth 8 against dd; 1479.80 / 1646.60 is 0.899,
    // below the floor, and marked.
    const std::string vhdx = LineWith(r.out, {"dynamic VHDX to raw, queue depth 8 / the dd floor"});
    EXPECT_NE(vhdx.find("| 0.899 | 1,480 / 1,647 |"), std::string::npos) << vhdx;
    EXPECT_NE(vhdx.find("| below 0.9 |"), std::string::npos) << vhdx;
    EXPECT_NE(r.out.find("disk-image: dynamic VHDX to raw, queue depth 8 / the dd floor: speed 0.899,"),
              std::string::npos)
        << r.out;
    // A row at the floor's right side stays unmarked; the flush counts come with the write rows.
    const std::string write = LineWith(r.out, {"raw into a new dynamic VHD / qemu-img convert -O vpc"});
    EXPECT_NE(write.find("| 1.33 |"), std::string::npos) << write;
    EXPECT_NE(write.find("| 2 / 770 | 256 |"), std::string::npos) << write;
    EXPECT_EQ(write.find("below"), std::string::npos) << write;
    // The writers rows: ours beside two readers against ours alone, by the median runs' rates.
    const std::string writers =
        LineWith(r.out, {"64 KiB VHDX writes beside two synchronous 4 KiB readers / the same writes alone"});
    EXPECT_NE(writers.find("| 0.500 | 547.9 / 1,096 | 0.8422 / 0.2650 |"), std::string::npos) << writers;
    EXPECT_NE(LineWith(r.out, {"64 KiB VHD writes beside two synchronous 4 KiB readers", "| 0.600 |"}), "")
        << r.out;
    // The commit, the dates and the machine come from the header.
    EXPECT_NE(r.out.find("on commit `c73ba5fafc7b`"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2026-12-27 12:07:34 UTC to 12:16:40 UTC"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("benchmarks pinned to 2-9"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("not whole"), std::string::npos) << r.out;
}

// The random allocating VHD writes make a row of their own where the run has them; a run from before
// they were measured (the fixture) still makes its table, with the VHDX row alone.
TEST(BenchReport, RandomAllocatingVhdWritesAreARowWhereTheRunHasThem) {
    std::string withVhd = testsupport::ReadFile(kFixture + "/disk-image.txt");
    const std::string vhdRandom =
        "random 4 KiB allocating writes (2048, one seed):\n"
        "  ours                              20.00 MB/s   10.0000 CPU s/GiB     13004 KiB peak RSS       "
        "8400000 bytes written     2 fsync\n"
        "    elapsed of each run, s:    0.400 0.410 0.420 0.430\n"
        "  qemu-io                           10.00 MB/s   50.0000 CPU s/GiB     12932 KiB peak RSS       "
        "8900000 bytes written   400 fsync\n"
        "    elapsed of each run, s:    0.800 0.820 0.840 0.860\n"
        "    allocating writes per second: ours 4883, qemu-io 2441\n"
        "    check: our image equals qemu-io's (qemu-img compare): yes\n";
    const size_t vhdRatios = withVhd.find("ratios (");
    ASSERT_NE(vhdRatios, std::string::npos);
    withVhd.insert(vhdRatios, vhdRandom);
    struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        bool vhdRow;
    } cases[] = {{"with the VHD row", {{"disk-image.txt", withVhd}}, true}, {"before it", {}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir temp("zu-bench-report");
        const testsupport::CommandResult r = Report({"--results", Results(temp, c.files)});
        ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
        EXPECT_NE(LineWith(r.out, {"| random allocating VHDX writes / qemu-io |"}), "") << r.out;
        const std::string vhd = LineWith(r.out, {"| random allocating VHD writes / qemu-io |"});
        if (!c.vhdRow) {
            EXPECT_EQ(vhd, "") << vhd;
            continue;
        }
        EXPECT_NE(vhd.find("| 2.00 | 20.00 / 10.00 |"), std::string::npos) << vhd;
        EXPECT_NE(vhd.find("| 2 / 400 |"), std::string::npos) << vhd;
    }
}

// Each row's figures, as the table shows them, from the raw output of the benchmarks that print
// something else than one run's times of each side.
TEST(BenchReport, RowsShowWhatTheirFiguresAreAndNoDigitsTheOutputLacks) {
    const std::string perfReport =
        "# perf-report\n"
        "| records | MB | ConvertPerfLog s | python3 mmap/struct s | ratio | ConvertPerfLog CPU s | python3 "
        "CPU s |\n"
        "|---:|---:|---:|---:|---:|---:|---:|\n"
        "| 1000000 | 30.0 | 1.2309 | 3.1486 | 0.391 | 1.2307 | 3.1479 |\n"
        "| 1000000 | 30.0 | 1.8849 | 4.2001 | 0.449 | 1.8846 | 4.0327 |\n"
        "| 1000000 | 30.0 | 1.9003 | 5.5257 | 0.344 | 1.9000 | 5.2839 |\n"
        "# exit status: 0\n";
    const std::string throttle =
        "# throttle\n"
        "| copy | MiB | KiB/s | expected s | wall s | wall / expected | CPU s | unthrottled s | unthrottled "
        "CPU s "
        "| measured KiB/s |\n"
        "| throttled reads | 100 | 10240 | 10.000 | 12.500 | 1.250 | 0.018 | 0.009 | 0.009 | 8190 |\n"
        "| call of 4096 bytes | plain ns | throttled at rate 0 ns | ratio | added ns | plain CPU ns | "
        "throttled "
        "CPU ns |\n"
        "| 2000000 calls | 112.29 | 246.00 | 2.19 | 133.71 | 112.29 | 245.98 |\n"
        "# exit status: 0\n";
    testsupport::TempDir temp("zu-bench-report");
    const testsupport::CommandResult r =
        Report({"--results", Results(temp, {{"perf-report.txt", perfReport}, {"throttle.txt", throttle}})});
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    // The median of the rounds' speeds (2.56, of 2.56, 2.23 and 2.91) with that round's figures, not the
    // slowest round's speed that the medians of each column give (4.2001 / 1.8849 = 2.23).
    const std::string perf = LineWith(r.out, {"| perf-report |"});
    EXPECT_NE(
        perf.find("(the round of the median speed, of 3) | 1.231 s | 3.149 s | 2.56 | 1.231 s | 3.148 s |"),
        std::string::npos)
        << perf;
    // The throttled copy is no comparison of speed: 100 MiB in 12.5 s is 8,192 KiB/s, 0.8 of the limit,
    // said so in its label, and neither a speed nor a row below 0.9.
    const std::string copy = LineWith(r.out, {"| throttle | a copy"});
    EXPECT_NE(
        copy.find("limited to 10,240 KiB/s: achieved rate / the limit 0.800 | 8,192 KiB/s | 10,240 KiB/s "
                  "(the limit) |  | 0.018 s |"),
        std::string::npos)
        << copy;
    EXPECT_EQ(copy.find("below"), std::string::npos) << copy;
    // aio and device-file: the speed is the ratio of the medians; the best runs' ratio is the one the
    // program printed, and the row says which is which.
    const std::string aio = LineWith(r.out, {"| aio | engine, 64 KiB random, depth 1 /"});
    EXPECT_NE(
        aio.find("(medians of 4 runs; the best runs' ratio, as printed: 0.87) | 390.7 MB/s | 447.5 MB/s | "
                 "0.873 |"),
        std::string::npos)
        << aio;
    const std::string random = LineWith(r.out, {"| device-file | 4 KiB random reads"});
    EXPECT_NE(random.find("the best runs' ratio, as printed: 0.84) |"), std::string::npos) << random;
    // The oplog printed 0.881 CPU s/GiB: three digits, not "0.8810" (and the throttled copy's CPU time
    // above stays 0.018 s).
    EXPECT_NE(LineWith(r.out, {"| 4 KiB | default |"}).find("| 0.881 / 1.445 |"), std::string::npos) << r.out;
    // The threaded reads of host-file and the tree of lindir, as their programs print them.
    EXPECT_NE(
        LineWith(r.out, {"| host-file | 4 threads, 4 KiB random reads, cached: one plain host file / pread "
                         "on one descriptor | 796.4 MB/s | 8,524 MB/s | 0.0934 |"}),
        "")
        << r.out;
    EXPECT_NE(LineWith(r.out, {"| lindir | walk of 104,000 entries (99,000 files in 5,000 folders) / find"}),
              "")
        << r.out;
}

// Every row below 0.9 is classed by the share of its gap in thread time (each side's threads at once
// times its elapsed time) that our extra CPU time makes, and the rule is printed with the list.
TEST(BenchReport, RowsBelowTheFloorAreClassedByTheShareOfTheirGapInThreadTimeThatIsCpuTime) {
    // encode: 250 ns against 100 ns, 250 ns of CPU against 100: all the gap is CPU time. decode: the
    // same times with 105 ns of CPU: a share of 0.033, the gap is off the CPU. 1 x 1 (a producer and a
    // consumer on each side): 500 ns against 250, 375 ns of CPU against 250: 125 of 2 x 250 ns.
    const std::string xdr =
        "# xdr\n"
        "         ours ops/s libtirpc ops/s    ratio  ours CPU ns  libtirpc CPU ns\n"
        "encode       4000000       10000000    2.500        250.0        100.0\n"
        "decode       4000000       10000000    2.500        105.0        100.0\n"
        "# exit status: 0\n";
    const std::string queue =
        "# message-queue\n"
        "case       ours msg/s    plain msg/s    ratio    ours CPU ns   plain CPU ns\n"
        "1 x 1          2000000        4000000    2.000          375.0          250.0\n"
        "4 x 4          4000000        4000000    1.000          250.0          250.0\n"
        "# exit status: 0\n";
    testsupport::TempDir temp("zu-bench-report");
    const testsupport::CommandResult r =
        Report({"--results", Results(temp, {{"xdr.txt", xdr}, {"message-queue.txt", queue}})});
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("- **CPU**: xdr: encode a call header with 1 KiB / libtirpc: speed 0.400, share 1.0 "
                         "(threads 1 / 1)"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("- **waits**: xdr: decode a call header with 1 KiB / libtirpc: speed 0.400, share "
                         "0.033 (threads 1 / 1)"),
              std::string::npos)
        << r.out;
    EXPECT_NE(
        r.out.find("- **unexplained**: message-queue: 1 × 1 threads / a deque under a mutex: speed 0.500, "
                   "share 0.25 (threads 2 / 2)"),
        std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("- **CPU**: message-queue: 4 × 4"), std::string::npos) << r.out;
    // The rule stands with the list, with the bounds the classes take.
    EXPECT_NE(r.out.find("- **CPU** where the share is at least 0.9:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("- **waits** where the share is at most 0.1:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("- **unexplained** where the share is between:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("- **unclassed** where the rule cannot read the row:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" rows below 0.9: "), std::string::npos) << r.out;
}

// The same figures read per thread: a side of several threads is judged on its threads' time, so that
// eight threads that are off the CPU for part of the gap are not taken for CPU work; a share at a
// bound shows the digits that decide its class; a CPU time beyond what a side's threads could spend,
// or figures of two intervals, leave a row unclassed.
TEST(BenchReport, TheRuleHoldsForSidesOfOneAndOfSeveralThreads) {
    // 64 KiB on 8 threads: 2 µs against 1 µs, 13 µs of CPU against 5: 8 of 8 x 1 µs, all CPU work.
    // 256 KiB on 8 threads: 2 against 1, 9 of CPU against 5: 4 of 8, half. The whole-gap share of the
    // old rule would be 8 and 4 (both "CPU"). 1 MiB on 8 threads: 2 against 1 with 30 µs of CPU: more
    // than 8 threads could spend in 2 µs. 4 MiB on one thread: 2 against 1, 1.1043 against 1.0 of
    // CPU: a share of 0.1043, unexplained, printed "0.104" (not "0.10", which would read as waits).
    const std::string pool =
        "# pool\n"
        "size      threads    pool us  shared us  malloc us   /shared   /malloc   pool CPU shared CPU malloc "
        "CPU\n"
        "65536           1     1.0000     1.0000     1.0000     1.000     1.000     1.0000     1.0000     "
        "1.0000\n"
        "65536           8     2.0000     1.0000     2.0000     2.000     1.000    13.0000     5.0000    "
        "13.0000\n"
        "262144          1     1.0000     1.0000     1.0000     1.000     1.000     1.0000     1.0000     "
        "1.0000\n"
        "262144          8     2.0000     1.0000     2.0000     2.000     1.000     9.0000     5.0000     "
        "9.0000\n"
        "1048576         1     1.0000     1.0000     1.0000     1.000     1.000     1.0000     1.0000     "
        "1.0000\n"
        "1048576         8     2.0000     1.0000     2.0000     2.000     1.000    30.0000     5.0000    "
        "30.0000\n"
        "4194304         1     2.0000     1.0000     2.0000     2.000     1.000     1.1043     1.0000     "
        "1.1043\n"
        "4194304         8     1.0000     1.0000     1.0000     1.000     1.000     8.0000     8.0000     "
        "8.0000\n"
        "\n"
        "content      pool us  shared us   /shared   pool CPU shared CPU\n"
        "4096          1.0000     1.0000     1.000     1.0000     1.0000\n"
        "65536         1.0000     1.0000     1.000     1.0000     1.0000\n"
        "1048576       1.0000     1.0000     1.000     1.0000     1.0000\n"
        "# exit status: 0\n";
    testsupport::TempDir temp("zu-bench-report");
    const testsupport::CommandResult r = Report({"--results", Results(temp, {{"pool.txt", pool}})});
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("- **CPU**: pool: 64 KiB blocks, 8 threads / make_shared: speed 0.500, share 1.0 "
                         "(threads 8 / 8)"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("- **unexplained**: pool: 256 KiB blocks, 8 threads / make_shared: speed 0.500, "
                         "share 0.50 (threads 8 / 8)"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("- **unclassed**: pool: 1 MiB blocks, 8 threads / make_shared: speed 0.500, our "
                         "side's CPU time is more than its 8 threads could spend in its elapsed time"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("- **unexplained**: pool: 4 MiB blocks, 1 thread / make_shared: speed 0.500, share "
                         "0.104 (threads 1 / 1)"),
              std::string::npos)
        << r.out;
    // The fixture's ctp row against dd: dd's CPU is of its start and shell, its time of the copy.
    EXPECT_NE(r.out.find("- **unclassed**: ctp: LoadCtpChangesTable of"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(the floor): speed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("dd's time is its own clock's for the copy"), std::string::npos) << r.out;
}

// A benchmark with a row below 0.9 is run again: each run of the row is classed alone, a row whose
// runs disagree is unsettled with every run beside it, and --below names the benchmarks to run again.
TEST(BenchReport, RowsBelowTheFloorAreClassedOverTheRunsAgain) {
    const auto xdr = [](const char* encodeCpu, const char* encodeRate) {
        return std::string(
                   "# xdr\n# load average before: 0.25 0.30 0.40\n"
                   "         ours ops/s libtirpc ops/s    ratio  ours CPU ns  libtirpc CPU ns\n"
                   "encode       ") +
               encodeRate + "       10000000    2.500        " + encodeCpu +
               "        100.0\n"
               "decode       4000000       10000000    2.500        250.0        100.0\n"
               "# load average after: 0.25 0.30 0.40; 3 s\n# exit status: 0\n";
    };
    testsupport::TempDir temp("zu-bench-report");
    // encode: all CPU in the first run, off the CPU in the rerun; decode: CPU in both.
    const std::string folder =
        Results(temp, {{"xdr.txt", xdr("250.0", "4000000")}, {"xdr.rerun-1.txt", xdr("105.0", "4000000")}});
    const testsupport::CommandResult r = Report({"--results", folder});
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    EXPECT_NE(
        r.out.find("- **unsettled**: xdr: encode a call header with 1 KiB / libtirpc: speed 0.400, share "
                   "1.0 (threads 1 / 1); rerun 1: waits, speed 0.400, share 0.033 (threads 1 / 1)\n"),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("- **CPU**: xdr: decode a call header with 1 KiB / libtirpc: speed 0.400, share 1.0 "
                         "(threads 1 / 1); rerun 1: CPU, speed 0.400, share 1.0 (threads 1 / 1)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("xdr again 3 s"), std::string::npos) << r.out;
    // The load at the start of each benchmark stands under its table.
    EXPECT_NE(r.out.find("Load average (1, 5, 15 minutes) at the start: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("xdr 0.25 0.30 0.40"), std::string::npos) << r.out;
    // A rerun at 0.9 or above says so beside the row.
    testsupport::TempDir other("zu-bench-report");
    const testsupport::CommandResult fast =
        Report({"--results", Results(other, {{"xdr.txt", xdr("250.0", "4000000")},
                                             {"xdr.rerun-1.txt", xdr("95.0", "9500000")}})});
    EXPECT_NE(fast.out.find("- **unsettled**: xdr: encode"), std::string::npos) << fast.out;
    EXPECT_NE(fast.out.find("(not below 0.9)"), std::string::npos) << fast.out;

    const testsupport::CommandResult below = Report({"--results", folder, "--below"});
    ASSERT_EQ(below.exitCode, 0) << below.err;
    // The fixture's own rows below 0.9 and xdr's, each benchmark once, in the report's order.
    EXPECT_NE(below.out.find("xdr\n"), std::string::npos) << below.out;
    EXPECT_EQ(below.out.find("xdr\n"), below.out.rfind("xdr\n")) << below.out;
    EXPECT_EQ(below.out.find("rangeset"), std::string::npos) << below.out;
    EXPECT_EQ(below.out.find("|"), std::string::npos) << below.out;
}

// The header says whether the run began on a quiet machine.
TEST(BenchReport, TheHeaderSaysWhetherTheMachineWasQuiet) {
    struct case_t {
        const char* load;
        const char* says;
    };
    for (const case_t& c :
         {case_t{"0.68 1.71 2.40", "- A quiet machine at the start: a load of 0.68"},
          case_t{"12.58 9.10 7.00", "- Not a quiet machine: the run began at a load of 12.58"}}) {
        testsupport::TempDir temp("zu-bench-report");
        const std::string folder = Results(temp, {});
        std::string header = testsupport::ReadFile(folder + "/header.txt");
        const std::string key = "load average at the start: ";
        const size_t at = header.find(key);
        ASSERT_NE(at, std::string::npos);
        header.replace(at + key.size(), header.find('\n', at) - at - key.size(), c.load);
        temp.WriteFile("results/header.txt", header);
        const testsupport::CommandResult r = Report({"--results", folder});
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.load << "\n" << r.out;
    }
}

TEST(BenchReport, ABenchmarkWithoutItsFiguresIsNamedAndFailsTheReport) {
    const std::string xdrFailed = "# xdr\nxdr_bench: something broke\n# exit status: 1\n";
    const std::string ctpCut = "# ctp\n| records | changed |\n";
    const std::string ctpNoRow = "# ctp\n| records | changed |\n# exit status: 0\n";
    const struct {
        std::string file;
        std::string text;
        std::string named;
    } cases[] = {
        {"xdr.txt", xdrFailed, "xdr: failed (exit status 1), see xdr.txt"},
        {"ctp.txt", ctpCut, "ctp: the output does not end with its exit status"},
        {"ctp.txt", ctpNoRow, "ctp: no row"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        testsupport::TempDir temp("zu-bench-report");
        const testsupport::CommandResult r = Report({"--results", Results(temp, {{c.file, c.text}})});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("bench-report: " + c.named), std::string::npos) << r.err;
        // Where its table stands, and at the top.
        const std::string name = c.named.substr(0, c.named.find(':'));
        EXPECT_NE(r.out.find("| " + name + " | **no figures**: " + c.named.substr(name.size() + 2)),
                  std::string::npos)
            << r.out;
        EXPECT_NE(
            r.out.find("**This run is not whole**: 21 of 22 benchmarks have all their figures; " + c.named),
            std::string::npos)
            << r.out;
        // The other tables are there all the same.
        EXPECT_NE(r.out.find("### Disk images"), std::string::npos) << r.out;
    }
}

// A run of the disk-image benchmark from before it had the writers rows has none, and nothing else
// of its table changes.
TEST(BenchReport, ADiskImageRunWithoutTheWritersRowsHasNone) {
    testsupport::TempDir temp("zu-bench-report");
    std::string older = testsupport::ReadFile(kFixture + "/disk-image.txt");
    // Each writers block (its heading and the indented lines under it), and the rows of both.
    for (const std::string heading : {"writers (random 64 KiB writes", "writers (random 64 KiB writes",
                                      "  64 KiB VHD writes beside", "  64 KiB VHDX writes beside"}) {
        const size_t at = older.find(heading);
        ASSERT_NE(at, std::string::npos) << heading;
        size_t end = older.find('\n', at) + 1;
        while (heading.starts_with("writers") && end < older.size() && older.compare(end, 2, "  ") == 0)
            end = older.find('\n', end) + 1;
        older.erase(at, end - at);
    }
    ASSERT_EQ(older.find("writers"), std::string::npos) << older;
    const testsupport::CommandResult r = Report({"--results", Results(temp, {{"disk-image.txt", older}})});
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    EXPECT_EQ(r.out.find("writes beside two synchronous"), std::string::npos) << r.out;
    EXPECT_NE(LineWith(r.out, {"random allocating VHDX writes / qemu-io"}), "") << r.out;
}

// A run without some of its files, or cut short before its end, says so at the top and where each
// missing table stands; --check fails over it even where the file holds the same tables.
TEST(BenchReport, APartialRunSaysWhatItLacksWhereTheTablesStand) {
    testsupport::TempDir temp("zu-bench-report");
    const std::string results = Results(temp, {});
    for (const char* name : {"pool.txt", "disk-image.txt", "oplog.txt"})
        std::filesystem::remove(std::filesystem::path(results) / name);
    // An interrupted run's header: no end.
    const std::string header = testsupport::ReadFile(results + "/header.txt");
    temp.WriteFile("results/header.txt", header.substr(0, header.find("load average at the end")));
    const std::string readme =
        temp.WriteFile("README.md", "<!-- bench-report: begin -->\n<!-- bench-report: end -->\n");
    const testsupport::CommandResult r = Report({"--results", results, "--update", readme});
    EXPECT_EQ(r.exitCode, 1);
    const std::string written = testsupport::ReadFile(readme);
    EXPECT_NE(
        written.find("**This run is not whole**: 19 of 22 benchmarks have all their figures; not in it: "
                     "pool, disk-image, oplog; the run did not end: header.txt has no \"date at the end\""),
        std::string::npos)
        << written;
    EXPECT_NE(written.find("| pool | **no figures**: not in this run (no pool.txt) | | | | | | |"),
              std::string::npos)
        << written;
    EXPECT_NE(written.find("### Disk images\n\n**No figures**: not in this run (no disk-image.txt).\n"),
              std::string::npos)
        << written;
    EXPECT_NE(written.find("### Oplog backup\n\n**No figures**: not in this run (no oplog.txt).\n"),
              std::string::npos)
        << written;
    // The tables that are there are whole.
    EXPECT_NE(written.find("| ctp | LoadCtpChangesTable"), std::string::npos) << written;
    EXPECT_EQ(Report({"--results", results, "--check", readme}).exitCode, 1);
}

TEST(BenchReport, UpdateWritesTheTablesBetweenTheMarkersAndCheckComparesThem) {
    testsupport::TempDir temp("zu-bench-report");
    const std::string results = Results(temp, {});
    const std::string readme = temp.WriteFile("README.md",
                                              "# Benchmarks\n\nBefore.\n\n<!-- bench-report: begin -->\nold "
                                              "tables\n<!-- bench-report: end -->\n\nAfter.\n");
    EXPECT_EQ(Report({"--results", results, "--check", readme}).exitCode, 1);

    ASSERT_EQ(Report({"--results", results, "--update", readme}).exitCode, 0);
    const std::string updated = testsupport::ReadFile(readme);
    const std::string tables = Report({"--results", results}).out;
    EXPECT_EQ(updated, "# Benchmarks\n\nBefore.\n\n<!-- bench-report: begin -->\n" + tables +
                           "<!-- bench-report: end -->\n\nAfter.\n");
    EXPECT_EQ(Report({"--results", results, "--check", readme}).exitCode, 0);

    const std::string unmarked = temp.WriteFile("plain.md", "# Benchmarks\n");
    const testsupport::CommandResult r = Report({"--results", results, "--update", unmarked});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("has no <!-- bench-report: begin --> ... <!-- bench-report: end --> lines"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(testsupport::ReadFile(unmarked), "# Benchmarks\n");
}

TEST(BenchReport, RefusesAFolderWithoutAHeaderAndABadCommandLine) {
    testsupport::TempDir temp("zu-bench-report");
    testsupport::CommandResult r = Report({"--results", temp.Path().string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("header.txt: no such file"), std::string::npos) << r.err;
    r = Report({"--resluts", temp.Path().string()});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("--resluts"), std::string::npos) << r.err;
    r = Report({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("usage: scripts/bench-report"), std::string::npos) << r.out;
}

}  // namespace
