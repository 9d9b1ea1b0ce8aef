/*
 * Checks how change tables are loaded, queried and turned into byte ranges, mostly on CTP files
 * written to a temporary directory. WriteAll turns a list of inputs into files and references, the
 * loader builds a table from them, and Describe renders that table as one line of text.
 * PythonDescribe works out the same line from the same inputs without the loader, so the matrix
 * cases carry no expected values of their own. Failures are compared as text, innermost cause
 * first, because the text also shows at which step loading stopped. Where a matrix is made by
 * hand, the path "t.ctp" is only a name and no such file is written.
 */
#include "disk/ctk/ctp_changes_table.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <string>
#include <vector>

#include "disk/ctk/testing/ctp_fixture.h"
#include "io/output/cout_multiplexor.h"
#include "io/testing/log_lines.h"
#include "logging/log_capture.h"
#include "tests/support/failure_of.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

using ctktest::CtpFixture;
using ctktest::WriteCtp;
using disklib::ctk::CBlocksBitMaskRangeMarker;
using disklib::ctk::detail::CCtpChangesTable;
using disklib::ctk::detail::ctp_file_refs_t;
using disklib::ctk::detail::SCtpFileRef;
using testsupport::FailureOf;

// Every reference carries this one id, even where the files' headers hold different ones. The size
// test relies on that: its two generations can only be told apart by the headers.
const guid::guid_t kGeneration = guid::guid_t::Parse("{00112233-4455-6677-8899-aabbccddeeff}");

// Filled by position in the case tables, so the order of the fields matters: {4096, 10000, {7, 7,
// 7}, 7} is three blocks of 4096 bytes, the last one partial, all changed at index 7.
struct CtpInput {
    uint64_t blockSize;
    uint64_t trackedSize;
    // Record i belongs to block i. The list may be longer or shorter than the tracked size calls
    // for, and several cases depend on that.
    std::vector<uint16_t> records;
    // Not written to the file: WriteAll puts it into the reference, as the loader gets it from its
    // caller.
    uint16_t initialIndex;
};

// Writes one file per input and names them in list order.
ctp_file_refs_t WriteAll(const testsupport::TempDir& dir, const std::vector<CtpInput>& inputs) {
    ctp_file_refs_t refs;
    for (size_t i = 0; i < inputs.size(); ++i) {
        // A new fixture for each file, so that no setting carries over from the one before.
        CtpFixture fixture;
        fixture.blockSize = inputs[i].blockSize;
        fixture.trackedSize = inputs[i].trackedSize;
        fixture.records = inputs[i].records;
        // Names restart at f0.ctp on every call. In a shared directory a later call reuses the
        // names of an earlier one, whose references must not be used any more.
        refs.push_back({WriteCtp(dir / ("f" + std::to_string(i) + ".ctp"), fixture), kGeneration,
                        inputs[i].initialIndex});
    }
    return refs;
}

// "count: runs of changed blocks | byte ranges" of a loaded table.
std::string Describe(const CCtpChangesTable::ptr_t& table) {
    const auto& matrix = *table->GetMatrix();
    std::string text = std::to_string(matrix.GetBlocksCount()) + ":";
    for (uint64_t i = 0; i < matrix.GetBlocksCount(); ++i) {
        if (!matrix.TestBit(i)) continue;
        uint64_t end = i + 1;
        // The count is tested before the bit, so a run that reaches the last block ends there
        // without a read past the matrix.
        while (end < matrix.GetBlocksCount() && matrix.TestBit(end))
            ++end;
        text += " " + std::to_string(i) + "-" + std::to_string(end);
        // The loop's own increment then steps over block end, which is either clear or past the
        // matrix. With blocks 0 and 3 of 4 set, i goes 0, 2, 3 and the text is "4: 0-1 3-4".
        i = end;
    }
    text += " |";
    // The pointer is held in a local so that the vector outlives the loop over it.
    const auto ranges = disklib::ctk::detail::ChangesTableToRanges(table);
    for (const auto& range : *ranges)
        text += " " + std::to_string(range.Begin()) + "-" + std::to_string(range.End());
    return text;
}

// The same from the layout alone: the first file's tracked size in its blocks, grown to the longest
// record list; a block is changed when any file's record is at or above that file's index.
std::string PythonDescribe(const std::vector<CtpInput>& inputs) {
    // One line per file: block size, tracked size, index, then the records. The script reads them
    // by position as f[0], f[1], f[2] and f[3:], so both sides must change together.
    std::string input;
    for (const CtpInput& in : inputs) {
        input += std::to_string(in.blockSize) + " " + std::to_string(in.trackedSize) + " " +
                 std::to_string(in.initialIndex);
        for (uint16_t r : in.records)
            input += " " + std::to_string(r);
        input += "\n";
    }
    // The double negation rounds the division up: 10000 bytes in blocks of 4096 give 3. The run
    // loop goes one step past the last block, which is never in the set, to close a run that
    // reaches the end. For the case where a longer second file grows the matrix, count is max(2,
    // 2, 6) = 6, the changed blocks are 0, 3 and 5, and the line is "6: 0-1 3-4 5-6 | 0-4096
    // 12288-16384 20480-24576".
    const auto result = testsupport::RunPython(R"(
import sys
files = [list(map(int, line.split())) for line in sys.stdin]
block = files[0][0]
count = -(-files[0][1] // block)
changed = set()
for f in files:
    records = f[3:]
    count = max(count, len(records))
    changed.update(i for i, r in enumerate(records) if r >= f[2])
runs, start = [], None
for i in range(count + 1):
    if i in changed and start is None:
        start = i
    elif i not in changed and start is not None:
        runs.append((start, i))
        start = None
print('%d:%s |%s' % (count, ''.join(' %d-%d' % r for r in runs),
                     ''.join(' %d-%d' % (a * block, b * block) for a, b in runs)))
)",
                                               {}, input);
    // Not fatal: after a failed script the caller's comparison still runs, and the script's error
    // output is shown here.
    EXPECT_EQ(0, result.exitCode) << result.err;
    // Drops the newline that print adds; Describe ends without one.
    return result.out.substr(0, result.out.find('\n'));
}

TEST(CtpChangesTableTest, MatrixAgainstPython) {
    struct Case {
        const char* name;
        std::vector<CtpInput> files;
        // Whether the load must log a resize: true just where a later file has more records than
        // the matrix has blocks, as with 2 against 6.
        bool resized;
    };
    // Worked by hand, the first case compares 5, 4, 6, 0 and 65535 with index 5 and gives blocks
    // 0, 2 and 4. In the union case the first file gives 0 and 3 and the second gives 1, so the
    // runs are 0-2 and 3-4. With an index per file, 3 reaches 3 but not 4: the second file adds
    // nothing, and must not clear what the first one set. A tracked size of 0 in a later file does
    // no harm, since only the first one sizes the matrix.
    const std::vector<Case> cases = {
        {"equal to the index is changed, one below is not",
         {{4096, 5 * 4096, {5, 4, 6, 0, 65535}, 5}},
         false},
        {"index 0: every block with a record", {{4096, 6 * 4096, {0, 1, 0, 9}, 0}}, false},
        {"65535 is changed for every index", {{512, 1536, {65535, 65534, 0}, 65535}}, false},
        {"tracked size not a whole number of blocks", {{4096, 10000, {7, 7, 7}, 7}}, false},
        {"two files by union", {{4096, 4 * 4096, {9, 0, 0, 9}, 5}, {4096, 4 * 4096, {0, 9, 0, 0}, 5}}, false},
        {"each file its own index", {{4096, 3 * 4096, {3, 3, 3}, 3}, {4096, 3 * 4096, {3, 3, 3}, 4}}, false},
        {"a longer second file grows the matrix",
         {{4096, 2 * 4096, {1, 0}, 1}, {4096, 2 * 4096, {0, 0, 0, 1, 0, 1}, 1}},
         true},
        {"a shorter second file leaves the rest as set",
         {{4096, 4 * 4096, {0, 0, 0, 8}, 8}, {4096, 0, {8}, 8}},
         false},
        {"a run up to the end", {{65536, 3 * 65536, {0, 2, 2}, 1}}, false},
        {"more than one run of reads",
         {{4096, 40000 * 4096ull, std::vector<uint16_t>(40000, 3), 3},
          {4096, 0, std::vector<uint16_t>(70001, 0), 0}},
         true},
    };
    for (const Case& c : cases) {
        testsupport::TempDir dir;
        const ctp_file_refs_t refs = WriteAll(dir, c.files);
        // Started before the load and anew for each case, so that a resize line can only come from
        // this load.
        logging::log_capture_t log;
        const auto table = disklib::ctk::detail::LoadCtpChangesTable(refs);
        EXPECT_EQ(PythonDescribe(c.files), Describe(table)) << c.name;
        EXPECT_EQ(refs.front().path, table->GetPath()) << c.name;
        EXPECT_EQ(c.resized, !iotest::LinesWith(log, "Resizing CTP matrix.").empty()) << c.name;
    }
}

TEST(CtpChangesTableTest, ResizeLine) {
    testsupport::TempDir dir;
    // The second file's tracked size is 0, so the growth can come from its six records alone.
    const ctp_file_refs_t refs =
        WriteAll(dir, {{4096, 2 * 4096, {1, 0}, 1}, {4096, 0, {0, 0, 0, 1, 0, 1}, 1}});
    logging::log_capture_t log;
    disklib::ctk::detail::LoadCtpChangesTable(refs);
    // The two numbers do not count the same thing: 8192 equals the first file's two blocks of 4096
    // bytes, while 12 equals six records of two bytes. The count of 1 also pins that a single
    // growth is logged once.
    EXPECT_EQ(1u, iotest::LinesWith(log, "Resizing CTP matrix. Old size: '8192'. New size: '12'.").size())
        << log.GetText();
}

TEST(CtpChangesTableTest, LoadFailures) {
    testsupport::TempDir dir;
    // The context line that applying one file adds to a failure. Its presence in an expected text
    // shows that the loader had got as far as that file; a refusal while the matrix is being sized
    // from the first header lacks it.
    const auto fileLine = [](const std::string& path, int index) {
        return "\n--tr:Failed to initialize CTP change matrix for CTP file '" + path + "'. Initial index: '" +
               std::to_string(index) + "'.";
    };
    {
        // Blocks of one size only can share a matrix. The first file sets 4096, so the failure
        // names the second.
        const ctp_file_refs_t refs = WriteAll(dir, {{4096, 8192, {1, 1}, 1}, {8192, 8192, {1}, 1}});
        EXPECT_EQ("Failed to modify bitmask. Different block size. CTP File: [" + refs[1].path +
                      "]. Block size: [8192]" + fileLine(refs[1].path, 1) +
                      "\n--tr:Failed to initialize CTP Line. Node count: 2.",
                  FailureOf([&] { disklib::ctk::detail::LoadCtpChangesTable(refs); }));
    }
    EXPECT_EQ(
        "Failed to create CTPDirtyMatrix. The list of CTP file is empty\n--tr:Failed to initialize CTP Line. "
        "Node count: 0.",
        FailureOf([&] { disklib::ctk::detail::LoadCtpChangesTable(ctp_file_refs_t{}); }));
    {
        // A header from outside must not divide by zero nor size an enormous matrix.
        const ctp_file_refs_t refs = WriteAll(dir, {{0, 8192, {1, 1}, 1}});
        // Through the list form the refusal comes while the matrix is sized, so only the "Node
        // count" line follows it.
        EXPECT_EQ("The CTP file '" + refs[0].path +
                      "' gives a block size of 0.\n--tr:Failed to initialize CTP Line. "
                      "Node count: 1.",
                  FailureOf([&] { disklib::ctk::detail::LoadCtpChangesTable(refs); }));
        // The form for one file wraps the same cause in the file's line instead, and has no "Node
        // count" line.
        EXPECT_EQ(
            "The CTP file '" + refs[0].path + "' gives a block size of 0." + fileLine(refs[0].path, 1),
            FailureOf([&] { disklib::ctk::detail::LoadCtpChangesTable(refs[0].path, kGeneration, 1); }));
    }
    {
        // 2^45 bytes in blocks of 512 are 2^36 = 68719476736 blocks, over the limit of 2^32. The
        // file has no records, so the header alone must be enough to refuse it.
        const ctp_file_refs_t refs = WriteAll(dir, {{512, uint64_t{1} << 45, {}, 1}});
        EXPECT_EQ("The CTP file '" + refs[0].path +
                      "' describes 68719476736 blocks of 512 bytes, more than the 4294967296 blocks a change "
                      "matrix "
                      "may hold.\n--tr:Failed to initialize CTP Line. Node count: 1.",
                  FailureOf([&] { disklib::ctk::detail::LoadCtpChangesTable(refs); }));
    }
    {
        // The record count of a second file is bounded the same way; the file is sparse.
        ctp_file_refs_t refs = WriteAll(dir, {{4096, 4096, {1}, 1}});
        // Keeps the fixture's default block size, which has to equal the first file's 4096.
        // Otherwise the load would stop at the differing block sizes and not reach the count.
        CtpFixture big;
        // 512 bytes ahead of the records and two bytes for each: the length stands for 2^32 + 1 =
        // 4294967297 records, one more than allowed.
        big.truncatedTo = 512 + 2 * ((uint64_t{1} << 32) + 1);
        refs.push_back({WriteCtp(dir / "big.ctp", big), kGeneration, 1});
        EXPECT_EQ("The CTP file '" + refs[1].path +
                      "' describes 4294967297 blocks of 4096 bytes, more than the 4294967296 blocks a change "
                      "matrix "
                      "may hold." +
                      fileLine(refs[1].path, 1) + "\n--tr:Failed to initialize CTP Line. Node count: 2.",
                  FailureOf([&] { disklib::ctk::detail::LoadCtpChangesTable(refs); }));
    }
    {
        // Block numbers become byte offsets: blocks that end past the largest offset are refused, from
        // the first file's header as from a later file's records.
        constexpr uint64_t kHalf = uint64_t{1} << 63;
        // UINT64_MAX bytes in blocks of 2^63 round up to 2 blocks, whose end, 2^64, no longer fits
        // into 64 bits.
        ctp_file_refs_t refs = WriteAll(dir, {{kHalf, UINT64_MAX, {1, 1}, 1}});
        EXPECT_EQ("The CTP file '" + refs[0].path +
                      "' describes 2 blocks of 9223372036854775808 bytes, which end beyond the largest "
                      "offset.\n--tr:Failed to initialize CTP Line. Node count: 1.",
                  FailureOf([&] { disklib::ctk::detail::LoadCtpChangesTable(refs); }));
        // The first file is a single block of 2^62 bytes and passes. The second has five records,
        // and 5 * 2^62 is beyond 2^64, so growing the matrix needs the same check as creating it.
        refs = WriteAll(dir, {{kHalf / 2, kHalf / 2, {1}, 1}, {kHalf / 2, 0, {0, 0, 0, 0, 1}, 1}});
        EXPECT_EQ("The CTP file '" + refs[1].path +
                      "' describes 5 blocks of 4611686018427387904 bytes, which end beyond the largest "
                      "offset." +
                      fileLine(refs[1].path, 1) + "\n--tr:Failed to initialize CTP Line. Node count: 2.",
                  FailureOf([&] { disklib::ctk::detail::LoadCtpChangesTable(refs); }));
    }
    {
        // A refused file reads from the innermost cause outward.
        ctp_file_refs_t refs = WriteAll(dir, {{4096, 4096, {1}, 1}});
        refs.push_back({dir / "missing.ctp", kGeneration, 3});
        const std::string failure = FailureOf([&] { disklib::ctk::detail::LoadCtpChangesTable(refs); });
        // Only the outer lines are compared, since the innermost one is the cause of the failed
        // open and its wording is not fixed here.
        const std::string tail = "\n--tr:Failed to open CTP file '" + refs[1].path +
                                 "'. Read-only mode: 'true'." + fileLine(refs[1].path, 3) +
                                 "\n--tr:Failed to initialize CTP Line. Node count: 2.";
        // Strictly greater, so that some cause must stand before the tail. It has to be fatal,
        // because the subtraction below would wrap round for a shorter text.
        ASSERT_GT(failure.size(), tail.size()) << failure;
        EXPECT_EQ(tail, failure.substr(failure.size() - tail.size())) << failure;
    }
}

// Stands in for the controller's side of the multiplexor and keeps each message in the order it
// arrives.
class CollectingRedirector : public io::IStdInOutRedirector {
public:
    void WriteMessage(const std::string& message) override { messages.push_back(message); }
    std::vector<std::string> messages;
};

TEST(CtpChangesTableTest, TryFormsReportAndReturnNothing) {
    testsupport::TempDir dir;
    {
        logging::log_capture_t log;
        EXPECT_FALSE(disklib::ctk::detail::TryLoadCtpChangesTable(ctp_file_refs_t{}));
        EXPECT_EQ(1u, iotest::LinesWith(log,
                                        "Failed to load change block tracking files: Failed to create "
                                        "CTPDirtyMatrix. The list of CTP file is empty")
                          .size())
            << log.GetText();
    }
    {
        auto multiplexor = boost::make_shared<io::CCoutMultiplexor>();
        auto redirector = boost::make_shared<CollectingRedirector>();
        // Registered before the load, as the notification is sent during it.
        multiplexor->Register(redirector);
        logging::log_capture_t log;
        EXPECT_FALSE(disklib::ctk::detail::TryLoadCtpChangesTableNotify(ctp_file_refs_t{}, multiplexor));
        // Fatal, because the first message is read below. Exactly one also means that a failed
        // load is not reported twice.
        ASSERT_EQ(1u, redirector->messages.size());
        const std::string expected =
            "--asyncNtf:--ct:Unable to use changed block tracking. CTP changes table is not loaded. Failed "
            "to "
            "create CTPDirtyMatrix. The list of CTP file is empty";
        // Compared as a prefix only: the message may go on after the cause.
        EXPECT_EQ(expected, redirector->messages[0].substr(0, expected.size())) << redirector->messages[0];
        EXPECT_FALSE(iotest::LinesWith(log, "Failed to create CTPDirtyMatrix").empty()) << log.GetText();
        // Without a multiplexor only the log hears of it.
        EXPECT_FALSE(disklib::ctk::detail::TryLoadCtpChangesTableNotify(ctp_file_refs_t{}, nullptr));
    }
    {
        const ctp_file_refs_t refs = WriteAll(dir, {{4096, 8192, {2, 1}, 2}});
        EXPECT_TRUE(disklib::ctk::detail::TryLoadCtpChangesTable(refs));
        const auto one = disklib::ctk::detail::TryLoadCtpChangesTable(refs[0].path, kGeneration, 2);
        // Fatal, because Describe dereferences the table.
        ASSERT_TRUE(one);
        // Against index 2 the records 2 and 1 leave only block 0 changed: one block, bytes 0 to
        // 4096, out of two.
        EXPECT_EQ("2: 0-1 | 0-4096", Describe(one));
        EXPECT_FALSE(disklib::ctk::detail::TryLoadCtpChangesTable(dir / "missing.ctp", kGeneration, 2));
    }
}

TEST(CtpChangesTableTest, LatestTrackedFileSize) {
    struct Header {
        std::string generation;
        // Signed, and the case with -1 depends on it: read as unsigned, -1 would be the greatest
        // revision and the answer would be 500 instead of 100.
        int64_t revision;
        uint64_t trackedSize;
    };
    const std::string g1 = "11111111-2222-3333-4444-555555555555";
    const std::string g2 = "aaaaaaaa-2222-3333-4444-555555555555";
    struct Case {
        const char* name;
        std::vector<Header> headers;
        int64_t expected;
    };
    // In the last case generation g1 answers 100 from revision 9, and the 800 of its revision 2 is
    // ignored. g2 answers 300, and the larger of 100 and 300 is the result. Taking the largest
    // size over all files would give 800.
    const std::vector<Case> cases = {
        {"no files", {}, 0},
        {"one generation: the greater revision, though smaller", {{g1, 2, 100}, {g1, 1, 500}}, 100},
        {"the same in the other order", {{g1, 1, 500}, {g1, 2, 100}}, 100},
        {"signed revisions", {{g1, 1, 100}, {g1, -1, 500}}, 100},
        {"equal revisions: the first met stays", {{g1, 3, 700}, {g1, 3, 900}}, 700},
        {"two generations: the larger size", {{g1, 9, 100}, {g2, 1, 300}, {g1, 2, 800}}, 300},
    };
    for (const Case& c : cases) {
        testsupport::TempDir dir;
        ctp_file_refs_t refs;
        for (size_t i = 0; i < c.headers.size(); ++i) {
            CtpFixture fixture;
            fixture.generation = c.headers[i].generation;
            fixture.revision = c.headers[i].revision;
            fixture.trackedSize = c.headers[i].trackedSize;
            // The index 0 and the shared id have no bearing on the result, which comes from the
            // headers.
            refs.push_back({WriteCtp(dir / ("h" + std::to_string(i) + ".ctp"), fixture), kGeneration, 0});
        }
        logging::log_capture_t log;
        EXPECT_EQ(c.expected, disklib::ctk::detail::GetLatestTrackedFileSize(refs)) << c.name;
        // The line is due once per call, also for the empty list, where it reports 0 bytes.
        EXPECT_EQ(1u, iotest::LinesWith(
                          log, "Latest size of tracked file: " + std::to_string(c.expected) + " bytes")
                          .size())
            << c.name;
    }
}

TEST(CtpChangesTableTest, Ranges) {
    // Five blocks of 4096 bytes, all clear at first.
    auto matrix = boost::make_shared<cnt::CBlocksBitMask>(5 * 4096, 4096, false);
    for (const uint64_t bit : {0, 1, 3})
        matrix->SetBit(bit, true);
    const auto ranges =
        disklib::ctk::detail::ChangesTableToRanges(boost::make_shared<CCtpChangesTable>("t.ctp", matrix));
    // Blocks 0 and 1 touch and must come out as one range, 0 to 8192. Block 3 starts at 3 * 4096 =
    // 12288.
    EXPECT_EQ((std::vector<util::rangeset_t>{{0, 8192}, {12288, 16384}}), *ranges);
    // No table still gives a pointer to an empty vector, so a caller may dereference the result
    // without a test.
    EXPECT_TRUE(disklib::ctk::detail::ChangesTableToRanges({})->empty());
}

// Changed blocks at the top of the 64-bit range stay changed ranges: a block number times the block
// size, or a block's start plus its size, must not wrap round to an empty or backward range.
TEST(CtpChangesTableTest, BlocksAtTheTopOfTheRange) {
    constexpr uint64_t kHalf = uint64_t{1} << 63;
    {
        // The largest table a file may describe: one block that ends at 2^63.
        testsupport::TempDir dir;
        const auto table = disklib::ctk::detail::LoadCtpChangesTable(WriteAll(dir, {{kHalf, kHalf, {1}, 1}}));
        EXPECT_EQ((std::vector<util::rangeset_t>{{0, kHalf}}),
                  *disklib::ctk::detail::ChangesTableToRanges(table));
    }
    // A matrix made by hand whose last block ends past the largest offset: its range stops there.
    auto matrix = boost::make_shared<cnt::CBlocksBitMask>(UINT64_MAX, kHalf, false);
    matrix->SetBit(0, true);
    // Block 1 starts at 2^63 and would end at 2^64, which is 0 in 64 bits. Without the stop at
    // UINT64_MAX the joined range would come out as 0 to 0.
    matrix->SetBit(1, true);
    EXPECT_EQ(
        (std::vector<util::rangeset_t>{{0, UINT64_MAX}}),
        *disklib::ctk::detail::ChangesTableToRanges(boost::make_shared<CCtpChangesTable>("t.ctp", matrix)));
    // Now the range starts at the last block itself, so that its start and its cut end are both
    // checked. Joined with block 0, a wrong start would not show.
    matrix->SetBit(0, false);
    // The table shares the matrix and does not copy it. The copy made below reads the same bits,
    // and the area checks further down still see only block 1 changed.
    const CCtpChangesTable table("t.ctp", matrix);
    EXPECT_EQ((std::vector<util::rangeset_t>{{kHalf, UINT64_MAX}}),
              *disklib::ctk::detail::ChangesTableToRanges(boost::make_shared<CCtpChangesTable>(table)));

    // The area [2^63, 2^64 - 1) of the tracked file lies in its changed last block and maps to the
    // start of a disk tracked in blocks of 2^62: the two marker blocks it covers are set.
    auto marker = boost::make_shared<CBlocksBitMaskRangeMarker>(false, UINT64_MAX, kHalf / 2);
    // The area is 2^63 - 1 bytes long and lands on disk offsets 0 to 2^63 - 1, which is marker
    // blocks 0 and 1 of 2^62 bytes each.
    table.EnumChangedAreas(0, kHalf, UINT64_MAX - kHalf, &marker);
    // The marker has four blocks, so the count also shows that the upper two stay clear.
    EXPECT_EQ(2u, marker->GetMask()->CountBits(true));
    EXPECT_TRUE(marker->GetMask()->TestBit(0));
    EXPECT_TRUE(marker->GetMask()->TestBit(1));
    // Mapped in place, the marker's last block reaches past the largest offset too.
    marker = boost::make_shared<CBlocksBitMaskRangeMarker>(false, UINT64_MAX, kHalf);
    // Disk and file offset are both 2^63 and the marker's blocks are as large as the table's, so
    // block 1 alone is set.
    EXPECT_TRUE(table.EnumChangedAreasWrap(kHalf, kHalf, UINT64_MAX - kHalf, marker));
    EXPECT_EQ(1u, marker->GetMask()->CountBits(true));
    EXPECT_TRUE(marker->GetMask()->TestBit(1));
}

// The bytes a byte-grained marker holds, as "a-b" ranges.
std::string Marked(const CBlocksBitMaskRangeMarker& marker) {
    // Bit numbers can be read as byte offsets only because the markers given to this function are
    // made with a block size of 1.
    const auto& mask = *marker.GetMask();
    std::string text;
    // The search yields a number at or past the block count when no set bit is left, which ends
    // the loop and leaves the text empty for a clear mask.
    for (uint64_t a = mask.FindNext(0, true); a < mask.GetBlocksCount();) {
        const uint64_t b = mask.FindNextNot(a, true);
        text += (text.empty() ? "" : " ") + std::to_string(a) + "-" + std::to_string(b);
        // After a run that reaches the end there is nothing to search, so b itself ends the loop.
        a = b < mask.GetBlocksCount() ? mask.FindNext(b, true) : b;
    }
    return text;
}

TEST(CtpChangesTableTest, EnumChangedAreas) {
    // Blocks of 1000 bytes: 0 and 2 changed, 4 blocks in the matrix; beyond it everything counts.
    auto matrix = boost::make_shared<cnt::CBlocksBitMask>(4000, 1000, false);
    matrix->SetBit(0, true);
    matrix->SetBit(2, true);
    const CCtpChangesTable table("t.ctp", matrix);
    struct Case {
        const char* name;
        uint64_t disk, file, size;
        std::string expected;
    };
    // Traced for the shift to the disk: file bytes 500 to 2500 touch blocks 0, 1 and 2. Of block 0
    // the part 500-1000 moves to 10000-10500, block 1 is unchanged, and of block 2 the part
    // 2000-2500 moves to 11500-12000. Beyond the matrix, file bytes 3500-4000 lie in the unchanged
    // block 3, and 4000-6200 count as changed and land on 500-2700.
    const std::vector<Case> cases = {
        {"inside one block, clipped", 0, 200, 300, "0-300"},
        {"inside an unchanged block", 0, 1200, 300, ""},
        {"the whole matrix in place", 0, 0, 4000, "0-1000 2000-3000"},
        {"shifted to the disk", 10000, 500, 2000, "10000-10500 11500-12000"},
        {"shifted back", 0, 2500, 500, "0-500"},
        {"beyond the matrix: changed", 0, 3500, 2700, "500-2700"},
        {"past the marker's size: nothing more", 19000, 0, 4000, "19000-20000"},
        {"empty area", 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        auto marker = boost::make_shared<CBlocksBitMaskRangeMarker>(false, 20000, 1);
        table.EnumChangedAreas(c.disk, c.file, c.size, &marker);
        EXPECT_EQ(c.expected, Marked(*marker)) << c.name;
        // Runs over the marker that is already filled, so the same area marked twice must leave
        // the same bytes.
        EXPECT_TRUE(table.EnumChangedAreasWrap(c.disk, c.file, c.size, marker)) << c.name;
        EXPECT_EQ(c.expected, Marked(*marker)) << c.name;
    }
    EXPECT_TRUE(table.IsBlockChanged(0));
    EXPECT_FALSE(table.IsBlockChanged(1));
    // The matrix ends with block 3, so block 4 has no bit and must be answered without reading
    // one.
    EXPECT_TRUE(table.IsBlockChanged(4));

    logging::log_capture_t log;
    // The wrapping form must turn the failure over an empty marker into false and a log line that
    // names the table and the area.
    EXPECT_FALSE(table.EnumChangedAreasWrap(0, 0, 10, nullptr));
    EXPECT_FALSE(iotest::LinesWith(log,
                                   "Failed to enumerate changed areas using CTP 't.ctp'. Disk offset: '0'. "
                                   "Mapped file offset: '0'. Area size: '10'.")
                     .empty())
        << log.GetText();
    auto marker = boost::make_shared<CBlocksBitMaskRangeMarker>(false, 20000, 1);
    // UINT64_MAX + 2 is 1 in 64 bits, so an unchecked sum would put the end of the area before its
    // start.
    EXPECT_EQ(
        "The area of 2 bytes ends beyond the largest offset.\n--tr:Failed to enumerate changed areas using "
        "CTP "
        "'t.ctp'. Disk offset: '0'. Mapped file offset: '18446744073709551615'. Area size: '2'.",
        FailureOf([&] { table.EnumChangedAreas(0, UINT64_MAX, 2, &marker); }));
}

// A marker with larger blocks than the table's makes the walk jump over what it already covered: an
// area of 2^50 bytes beyond a one-block matrix is 2^38 table blocks, but only 2^20 marker blocks.
TEST(CtpChangesTableTest, MarkerBlocksAreSkipped) {
    const CCtpChangesTable table("t.ctp", boost::make_shared<cnt::CBlocksBitMask>(4096, 4096, false));
    constexpr uint64_t kArea = uint64_t{1} << 50;
    // One marker block of 2^30 bytes spans 2^18 table blocks. Once a changed block has set it, the
    // walk goes on at the next marker block, which keeps the work near 2^20 steps instead of 2^38.
    auto marker = boost::make_shared<CBlocksBitMaskRangeMarker>(false, kArea, uint64_t{1} << 30);
    table.EnumChangedAreas(0, 0, kArea, &marker);
    // Block 0 of the table is unchanged, yet its marker block is set by the changed blocks after it.
    EXPECT_EQ(uint64_t{1} << 20, marker->GetMask()->CountBits(true));
}

}  // namespace
