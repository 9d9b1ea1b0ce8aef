/*
 * Drives a sampler with a temporary stat file and a hand-moved tick, so each load follows from
 * known counts and no test has to sleep. Two tests go to the real system: one compares the parsing
 * of a /proc/stat snapshot with Python's, the other checks only the range of the process-wide
 * load.
 */
#include "threads/workload/cpu_load.h"

#include <gtest/gtest.h>

#include <cmath>

#include "logging/log_capture.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

using workload::CCpuLoadSampler;

// A stat file and a tick counter that the test moves by hand.
struct Fixture {
    testsupport::TempDir dir{"cpuload"};
    std::string path = dir / "stat";
    uint32_t tick = 1000;
    // Declared last because it is built from `path`, which needs `dir`. The lambda holds this
    // object's address, so a fixture must not be copied or moved.
    CCpuLoadSampler sampler{path, [this] { return tick; }};

    // The cpu0 line has other numbers, so a scan that ran on into it would show in the results.
    void Write(const std::string& firstLine) { dir.WriteFile("stat", firstLine + "\ncpu0 1 2 3 4\n"); }
};

TEST(CpuLoad, LoadBetweenTwoSamples) {
    Fixture f;
    // The numbers after the fourth are not scanned and play no part in the load.
    f.Write("cpu  100 0 100 800 5 0 0");
    EXPECT_EQ(f.sampler.GetCpuLoadPercent(), 0.0);  // the first call only samples
    f.Write("cpu  150 10 140 900 5 0 0");
    f.tick += 1999;
    EXPECT_EQ(f.sampler.GetCpuLoadPercent(), 0.0);  // within 2 s: the cached value
    f.tick += 1;
    EXPECT_DOUBLE_EQ(f.sampler.GetCpuLoadPercent(), 50.0);  // busy 100 of 200 jiffies
}

TEST(CpuLoad, NoJiffiesMeansNoLoad) {
    Fixture f;
    f.Write("cpu  100 0 100 800");
    f.sampler.GetCpuLoadPercent();
    f.tick += 5000;
    // The file is unchanged, so both differences are 0, and a plain division would give NaN.
    const double load = f.sampler.GetCpuLoadPercent();
    EXPECT_FALSE(std::isnan(load));
    EXPECT_EQ(load, 0.0);
}

TEST(CpuLoad, CountersGoingBackKeepTheLastResult) {
    Fixture f;
    f.Write("cpu  100 0 100 800");
    f.sampler.GetCpuLoadPercent();
    f.Write("cpu  200 0 100 900");
    f.tick += 2000;
    ASSERT_DOUBLE_EQ(f.sampler.GetCpuLoadPercent(), 50.0);
    // Only the user count falls, from 200 to 10; one falling field is enough to keep the 50
    // percent.
    f.Write("cpu  10 0 100 900");
    f.tick += 2000;
    EXPECT_DOUBLE_EQ(f.sampler.GetCpuLoadPercent(), 50.0);
}

TEST(CpuLoad, ShortLineLeavesTheMissingFieldsAtZero) {
    Fixture f;
    // The scan for the second number skips the line break and stops at the "c" of "cpu0", so one
    // field is filled.
    f.Write("cpu  7");
    workload::SCpuSample sample{1, 2, 3, 4};
    ASSERT_TRUE(f.sampler.ReadProcStat(sample));
    EXPECT_EQ(sample.user, 7u);
    EXPECT_EQ(sample.nice, 2u);  // a field the scan does not fill keeps its value
}

TEST(CpuLoad, OnlyTheFirstOpenFailureIsLogged) {
    logging::log_capture_t capture;
    Fixture f;  // no file written
    EXPECT_EQ(f.sampler.GetCpuLoadPercent(), 0.0);
    // With no sample yet, this call tries to open the file again and fails silently.
    EXPECT_EQ(f.sampler.GetCpuLoadPercent(), 0.0);
    const std::string text = capture.GetText();
    const auto first = text.find("Unable to open /proc/stat");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("Unable to open /proc/stat", first + 1), std::string::npos) << text;
}

TEST(CpuLoad, ReadsTheKernelsFirstLineAsPythonDoes) {
    Fixture f;
    // Copied once, since the live counts would move between the sampler's read and Python's.
    const auto snapshot = testsupport::RunCommand({"cat", "/proc/stat"});
    ASSERT_EQ(snapshot.exitCode, 0);
    f.dir.WriteFile("stat", snapshot.out);
    workload::SCpuSample sample;
    ASSERT_TRUE(f.sampler.ReadProcStat(sample));
    const auto py = testsupport::RunPython(
        "import sys\nprint(' '.join(open(sys.argv[1]).readline().split()[1:5]))", {f.path});
    ASSERT_EQ(py.exitCode, 0) << py.err;
    EXPECT_EQ(py.out, std::to_string(sample.user) + " " + std::to_string(sample.nice) + " " +
                          std::to_string(sample.system) + " " + std::to_string(sample.idle) + "\n");
}

TEST(CpuLoad, ProcessWideLoadIsAPercentage) {
    // Normally the first sample of the process and so 0, but an earlier caller may have sampled
    // already; hence only the range is checked.
    const int load = workload::GetCpuLoad();
    EXPECT_GE(load, 0);
    EXPECT_LE(load, 100);
}

}  // namespace
