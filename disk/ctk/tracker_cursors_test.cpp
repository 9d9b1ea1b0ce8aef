#include "disk/ctk/tracker_cursors.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <functional>
#include <string>
#include <vector>

#include "disk/ctk/bitmap_tracker.h"
#include "disk/ctk/default_tracker.h"
#include "disk/ctk/testing/cursor_fakes.h"
#include "tests/support/failure_of.h"

namespace {

using io::ctk::ctk_tracker_cursor_t;
using io::ctk::ctk_tracker_t;
using io::ctk::SCtkArea;
using io::ctk::SCtkMoveResult;
using testsupport::FailureOf;

constexpr uint64_t kBlock = 4096;

ctk_tracker_cursor_t::ptr_t DefaultCursor(const ctk_tracker_t::ptr_t& tracker, uint64_t blocks) {
    return boost::make_shared<io::ctk::default_ctk_tracker_cursor_t>(tracker, kBlock, blocks * kBlock);
}
ctk_tracker_cursor_t::ptr_t SparseCursor(const ctk_tracker_t::ptr_t& tracker, uint64_t blocks) {
    return boost::make_shared<io::ctk::CSparseCtkTrackerCursor>(tracker, kBlock, blocks * kBlock);
}

std::string Reported(ctk_tracker_t& tracker) {
    std::string text;
    for (uint64_t block = 0; tracker.NextChangedBlock(&block);)
        text += std::to_string(block) + " ";
    return text + "end";
}

cnt::CBlocksBitMask::ptr_t Mask(uint64_t blocks, const std::vector<uint64_t>& set) {
    auto mask = boost::make_shared<cnt::CBlocksBitMask>(blocks * kBlock, kBlock, false);
    for (uint64_t block : set)
        mask->SetBit(block, true);
    return mask;
}

TEST(TrackerCursorTest, WalksAndFailures) {
    struct Case {
        const char* name;
        std::function<std::string()> run;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"default cursor, blocks 2 and 3 of 6",
         [] {
             return ctktest::Walk(*DefaultCursor(ctktest::Tracker({2, 3}), 6));
         },
         "{0,3,2} {2,1,3} {3,1,4} {4,3,6}"},
        {"sparse cursor, blocks 2 and 3 of 6",
         [] {
             return ctktest::Walk(*SparseCursor(ctktest::Tracker({2, 3}), 6));
         },
         "{0,3,2} {2,2,3} {3,2,4} {4,3,6}"},
        {"default cursor over a sparse tracker: gaps are sparse",
         [] { return ctktest::Walk(*DefaultCursor(ctktest::Tracker({1}, true), 3)); },
         "{0,2,1} {1,1,2} {2,2,3}"},
        {"size 0 is at EOF at once",
         [] { return std::to_string(DefaultCursor(ctktest::Tracker({}), 0)->IsEof()); }, "1"},
        {"area at EOF",
         [] {
             SCtkArea area;
             return FailureOf([&] { DefaultCursor(ctktest::Tracker({}), 0)->GetCurrentArea(area); });
         },
         "Disk EOF was reached."},
        {"a move over a reported block",
         [] {
             SCtkMoveResult moved;
             return FailureOf([&] { DefaultCursor(ctktest::Tracker({2, 3}), 6)->MoveTo(5, moved); });
         },
         "Incorrect tracker position: some data blocks are missed. Requested position: [5]. Next changed "
         "block: [2]."},
        {"a move past EOF",
         [] {
             SCtkMoveResult moved;
             return FailureOf([&] { DefaultCursor(ctktest::Tracker({2, 3}), 6)->MoveTo(7, moved); });
         },
         "Current position exceeds disk EOF."},
        {"a move backwards",
         [] {
             auto cursor = DefaultCursor(ctktest::Tracker({}), 6);
             SCtkMoveResult moved;
             cursor->MoveTo(4, moved);
             return FailureOf([&] { cursor->MoveTo(3, moved); });
         },
         "Unable to move CTK tracker backwards."},
        {"an empty tracker", [] { return FailureOf([] { DefaultCursor(ctk_tracker_t::ptr_t(), 6); }); },
         "CTK tracker is null."},
        {"block size 0",
         [] {
             return FailureOf([] { io::ctk::CSparseCtkTrackerCursor cursor(ctktest::Tracker({}), 0, 100); });
         },
         "Invalid block size of the CTK tracker cursor: [0]."},
        {"a reported block past EOF ends the last area past EOF",
         [] {
             auto cursor = DefaultCursor(ctktest::Tracker({9}), 6);
             SCtkArea area;
             cursor->GetCurrentArea(area);
             SCtkMoveResult moved;
             return std::to_string(area.endBlock) + " " +
                    FailureOf([&] { cursor->MoveTo(area.endBlock, moved); });
         },
         "9 Current position exceeds disk EOF."},
        {"default tracker, 10 bytes by 4",
         [] {
             io::ctk::default_tracker_t tracker(10, 4);
             return Reported(tracker) + " " + tracker.ToString() + " " + std::to_string(tracker.IsSparse());
         },
         "0 1 2 end CTK_NONE 1"},
        {"default tracker, granularity 0",
         [] { return FailureOf([] { io::ctk::default_tracker_t(10, 0); }); },
         "Failed to initialize default disk changes tracker. Invalid block granularity: [0]."},
        {"bitmap tracker reports the set bits",
         [] {
             io::ctk::bitmap_tracker_t tracker(false, Mask(200, {0, 63, 64, 199}));
             return Reported(tracker) + " " + tracker.ToString();
         },
         "0 63 64 199 end bitmap_tracker://"},
        {"all-clear bitmap, incremental",
         [] {
             const auto tracker = boost::make_shared<io::ctk::bitmap_tracker_t>(false, Mask(6, {}));
             return ctktest::Walk(*DefaultCursor(tracker, 6));
         },
         "{0,3,6}"},
        {"all-clear bitmap, sparse",
         [] {
             const auto tracker = boost::make_shared<io::ctk::bitmap_tracker_t>(true, Mask(6, {}));
             return ctktest::Walk(*DefaultCursor(tracker, 6));
         },
         "{0,2,6}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, c.run()) << c.name;
}

TEST(TrackerCursorTest, DiskSizeInBlocksRoundsUp) {
    io::ctk::default_ctk_tracker_cursor_t cursor(ctktest::Tracker({}), kBlock, 2 * kBlock + 1);
    EXPECT_EQ("{0,3,3}", ctktest::Walk(cursor));
    EXPECT_EQ(kBlock, cursor.GetBlockSize());
    EXPECT_EQ("list", cursor.ToString());
}

// A refused move must leave the area it was refused in whole: the changed block stays changed, and
// the block read ahead for the check is not lost either.
TEST(TrackerCursorTest, RefusedMoveKeepsTheCurrentArea) {
    const auto tracker = ctktest::Tracker({2, 3});
    io::ctk::default_ctk_tracker_cursor_t cursor(tracker, kBlock, 6 * kBlock);
    SCtkMoveResult moved;
    cursor.MoveTo(2, moved);
    EXPECT_EQ(
        "Incorrect tracker position: some data blocks are missed. Requested position: [5]. Next changed "
        "block: [3].",
        FailureOf([&] { cursor.MoveTo(5, moved); }));
    EXPECT_EQ(
        "Incorrect tracker position: some data blocks are missed. Requested position: [4]. Next changed "
        "block: [3].",
        FailureOf([&] { cursor.MoveTo(4, moved); }));
    cursor.MoveTo(2, moved);  // to the current block: nothing moves
    EXPECT_EQ("{2,1,3} {3,1,4} {4,3,6}", ctktest::Walk(cursor));
    EXPECT_EQ(3, tracker->calls);  // 2, 3, then none: the look-ahead was read once
}

TEST(TrackerCursorTest, MoveZeroesTheResult) {
    io::ctk::default_ctk_tracker_cursor_t cursor(ctktest::Tracker({}), kBlock, 6 * kBlock);
    SCtkMoveResult moved{5, 7};
    cursor.MoveTo(6, moved);
    EXPECT_EQ(SCtkMoveResult{}, moved);
}

}  // namespace
