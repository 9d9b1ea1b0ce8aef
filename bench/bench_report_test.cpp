// scripts/bench-report over raw output as scripts/bench-all keeps it (bench/testdata/results: a header,
// ctp and disk-image).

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
    EXPECT_NE(r.out.find("- disk-image: dynamic VHDX to raw, queue depth 8 / the dd floor: 0.899"),
              std::string::npos)
        << r.out;
    // A row at the floor's right side stays unmarked; the flush counts come with the write rows.
    const std::string write = LineWith(r.out, {"raw into a new dynamic VHD / qemu-img convert -O vpc"});
    EXPECT_NE(write.find("| 1.33 |"), std::string::npos) << write;
    EXPECT_NE(write.find("| 2 / 770 | 256 |"), std::string::npos) << write;
    EXPECT_EQ(write.find("below"), std::string::npos) << write;
    // The commit, the dates and the machine come from the header.
    EXPECT_NE(r.out.find("on commit `c73ba5fafc7b`"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2026-12-27 12:07:34 UTC to 12:16:40 UTC"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("benchmarks pinned to 2-9"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Not in this run: rangeset,"), std::string::npos) << r.out;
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
        EXPECT_NE(r.out.find("Without figures: " + c.named), std::string::npos) << r.out;
        // The other tables are there all the same.
        EXPECT_NE(r.out.find("### Disk images"), std::string::npos) << r.out;
    }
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
