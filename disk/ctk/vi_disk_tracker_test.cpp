#include "disk/ctk/vi_disk_tracker.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <string>
#include <utility>
#include <vector>

#include "disk/ctk/testing/cursor_fakes.h"
#include "disk/ctk/tracker_cursors.h"
#include "disk/ctk/vi_changed_extents.h"
#include "io/testing/log_lines.h"
#include "logging/log_capture.h"
#include "tests/support/failure_of.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

using disklib::ctk::CViDiskChangedExtents;
using disklib::ctk::CViDiskTracker;
using testsupport::FailureOf;

std::string ExtentsXml(const std::vector<std::pair<uint64_t, uint64_t>>& extents) {
    std::string xml = "<changedExtents>";
    for (const auto& [start, length] : extents)
        xml +=
            "<extent startOffset='" + std::to_string(start) + "' length='" + std::to_string(length) + "'/>";
    return xml + "</changedExtents>";
}

// The walk's blocks; a walk that has not ended after 1000 blocks is cut off, so that one that would
// never end fails the case instead of hanging it.
std::string Blocks(CViDiskChangedExtents& extents) {
    std::string text;
    int taken = 0;
    for (uint64_t block = 0; extents.FindNextChangedBlock(block);) {
        if (++taken > 1000) return text + "...";
        text += std::to_string(block) + " ";
    }
    return text + "end";
}

TEST(ViChangedExtentsTest, Walks) {
    struct Case {
        const char* name;
        uint64_t blockSize;
        std::vector<std::pair<uint64_t, uint64_t>> extents;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"no extents", 4096, {}, "end"},
        {"the Part's three", 4096, {{0, 4096}, {8192, 4096}, {12288, 8192}}, "0 2 3 4 end"},
        {"inside one block", 4096, {{100, 100}}, "0 end"},
        {"two in one block", 4096, {{0, 100}, {200, 100}}, "0 end"},
        {"length 0: no block", 4096, {{8192, 0}}, "end"},
        {"an empty first extent is skipped", 4096, {{0, 0}, {8192, 4096}}, "2 end"},
        {"an empty extent between two", 4096, {{0, 4096}, {5000, 0}, {12288, 1}}, "0 3 end"},
        {"block numbers beyond the signed range",
         1,
         {{uint64_t{1} << 63, 2}},
         "9223372036854775808 9223372036854775809 end"},
        {"the last blocks of the range",
         1,
         {{UINT64_MAX - 2, 2}},
         "18446744073709551613 18446744073709551614 end"},
        {"a block that ends past the range", 4096, {{UINT64_MAX - 5, 5}}, "4503599627370495 end"},
        {"unsorted dump: sorted first", 4096, {{8192, 4096}, {0, 4096}}, "0 2 end"},
        {"tracker's example", 4096, {{0, 1}, {8191, 2}}, "0 1 2 end"},
    };
    testsupport::TempDir dir;
    for (const Case& c : cases) {
        CViDiskChangedExtents extents(c.blockSize, dir.WriteFile("x.xml", ExtentsXml(c.extents)));
        EXPECT_EQ(c.expected, Blocks(extents)) << c.name;
    }
}

// An unsorted dump gives exactly the blocks a plain computation over all extents finds; an empty
// extent touches none.
TEST(ViChangedExtentsTest, UnsortedDumpAgainstPython) {
    const std::vector<std::pair<uint64_t, uint64_t>> extents = {
        {1000000, 5000}, {0, 1}, {40960, 81920}, {4095, 2}, {999999, 10}, {300000, 0}, {20000, 300}};
    testsupport::TempDir dir;
    CViDiskChangedExtents walked(4096, dir.WriteFile("x.xml", ExtentsXml(extents)));
    std::string input;
    for (const auto& [start, length] : extents)
        input += std::to_string(start) + " " + std::to_string(length) + "\n";
    const auto python = testsupport::RunPython(R"(
import sys
blocks = set()
for line in sys.stdin:
    s, n = map(int, line.split())
    if n:
        blocks.update(range(s // 4096, (s + n - 1) // 4096 + 1))
print(' '.join(map(str, sorted(blocks))) + ' end')
)",
                                               {}, input);
    ASSERT_EQ(0, python.exitCode) << python.err;
    EXPECT_EQ(python.out, Blocks(walked) + "\n");
}

TEST(ViChangedExtentsTest, LoadFailures) {
    testsupport::TempDir dir;
    struct Case {
        std::string path;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {dir / "missing.xml", "Failed to load CTK XML document."},
        {dir.WriteFile("text.xml", "not xml <"), "Failed to load CTK XML document."},
        {dir.WriteFile("root.xml", "<extents/>"),
         "There is no node with the specified name: [changedExtents]."},
        {dir.WriteFile("length.xml", "<changedExtents><extent startOffset='1'/></changedExtents>"),
         "Failed to retrieve value of the UInt64 attribute 'length'."},
        {dir.WriteFile("overflow.xml", ExtentsXml({{18446744073709551615u, 2}})),
         "The changed extent at offset 18446744073709551615 of length 2 ends beyond the largest offset."},
    };
    for (const Case& c : cases) {
        const std::string failure = FailureOf([&] { CViDiskChangedExtents(4096, c.path); });
        EXPECT_NE(std::string::npos, failure.find(c.expected)) << failure;
        EXPECT_NE(std::string::npos, failure.find("\n--tr:CViDiskChangedExtents::Load data.")) << failure;
    }
    EXPECT_EQ("Invalid block size of the changed extents: [0].",
              FailureOf([&] { CViDiskChangedExtents(0, dir.WriteFile("ok.xml", ExtentsXml({}))); }));
}

TEST(ViChangedExtentsTest, DescribeAndLog) {
    testsupport::TempDir dir;
    logging::log_capture_t log;
    CViDiskChangedExtents extents(512, dir.WriteFile("x.xml", ExtentsXml({{0, 4096}, {8192, 4096}})));
    EXPECT_EQ("Block size: '512'. Modified data size: '8192'. Count of extents: '2'.",
              extents.DescribeChangedExtents());
    EXPECT_EQ(1u, iotest::LinesWith(log, "Loaded '2' extents ('8192' bytes).").size());
    EXPECT_EQ(1u, iotest::LinesWith(log, "Disk changed extents: initialized.").size());
    EXPECT_EQ(0, extents.GetBlockPosition(0, util::rangeset_t(100, 200)));
    EXPECT_EQ(1, extents.GetBlockPosition(1, util::rangeset_t(100, 200)));
    EXPECT_EQ(2, extents.GetBlockPosition(0, util::rangeset_t(512, 600)));
    // The last block of the range ends past the largest offset and still holds its extent.
    EXPECT_EQ(0, extents.GetBlockPosition(UINT64_MAX / 512, util::rangeset_t(UINT64_MAX - 1, UINT64_MAX)));
    EXPECT_EQ(1, extents.GetBlockPosition(UINT64_MAX / 512, util::rangeset_t(0, UINT64_MAX - 512)));

    xmlpp::CXmlNode document(xmlpp::CreateDocument());
    CViDiskChangedExtents::SaveChangedExtents(document, extents.GetExtents());
    const std::string saved = dir.WriteFile("saved.xml", document.GetOuterText());
    CViDiskChangedExtents again(4096, saved);
    EXPECT_EQ("0 2 end", Blocks(again));
}

TEST(ViDiskTrackerTest, BlocksTextAndCursors) {
    testsupport::TempDir dir;
    const std::string three =
        dir.WriteFile("three.xml", ExtentsXml({{65536, 4096}, {131072, 4096}, {196608, 4096}}));
    EXPECT_EQ("VI Disk Tracker: Block size: '65536'. Modified data size: '12288'. Count of extents: '3'.",
              CViDiskTracker(0, 65536, disklib::ctk::spec::CViCtkDumpParams(three, false), [] {
                  return false;
              }).ToString());

    const std::string empty = dir.WriteFile("empty.xml", ExtentsXml({}));
    for (const bool sparse : {false, true}) {
        const auto tracker = boost::make_shared<CViDiskTracker>(
            6 * 4096, 4096, disklib::ctk::spec::CViCtkDumpParams(empty, sparse), [] { return false; });
        io::ctk::default_ctk_tracker_cursor_t cursor(tracker, 4096, 6 * 4096);
        EXPECT_EQ(sparse ? "{0,2,6}" : "{0,3,6}", ctktest::Walk(cursor));
    }

    CViDiskTracker tracker(0, 4096, disklib::ctk::spec::CViCtkDumpParams(three, false), [] { return false; });
    EXPECT_EQ("Argument exception: pBlockId is NULL.\n--tr:CViDiskTracker::NextChangedBlock failed.",
              FailureOf([&] { tracker.NextChangedBlock(nullptr); }));
}

TEST(ViDiskTrackerTest, DebugLinesOnlyWithTheFlag) {
    testsupport::TempDir dir;
    const std::string one = dir.WriteFile("one.xml", ExtentsXml({{0, 1}}));
    for (const bool debug : {false, true}) {
        logging::log_capture_t log;
        CViDiskTracker tracker(0, 4096, disklib::ctk::spec::CViCtkDumpParams(one, false),
                               [debug] { return debug; });
        uint64_t block = 9;
        EXPECT_TRUE(tracker.NextChangedBlock(&block));
        EXPECT_EQ(0u, block);
        EXPECT_FALSE(tracker.NextChangedBlock(&block));
        EXPECT_EQ(debug ? 1u : 0u, iotest::LinesWith(log, "Next changed block ID: '0'.").size());
        EXPECT_EQ(debug ? 1u : 0u, iotest::LinesWith(log, "No more changed blocks available.").size());
        EXPECT_EQ(1u, iotest::LinesWith(log, "VI Disk Tracker initialized.").size());
    }
}

}  // namespace
