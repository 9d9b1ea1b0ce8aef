/*
 * Checks the merged cursor against real trackers and against scripted sub-cursors whose areas,
 * move results and call counts a test can set or read. Areas are written as start block, type and
 * end block, with the end block outside the area. A scripted step gives type, end block and, where
 * needed, the skip and swap-filter counts that a move reports. Scripted cursors keep their
 * position, so a test builds its own set, and some are moved alone before being wrapped to set up
 * a starting point.
 */
#include "disk/ctk/multi_tracker_cursor.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <functional>
#include <string>
#include <vector>

#include "disk/ctk/bitmap_tracker.h"
#include "disk/ctk/default_tracker.h"
#include "disk/ctk/testing/cursor_fakes.h"
#include "disk/ctk/tracker_cursors.h"
#include "tests/support/failure_of.h"

namespace {

using io::ctk::CMultiTrackerCursor;
using io::ctk::ctk_tracker_cursor_t;
using io::ctk::SCtkArea;
using io::ctk::SCtkMoveResult;
using testsupport::FailureOf;
using step_t = ctktest::ScriptedCursor::step_t;

constexpr uint64_t kMultiBlock = 4096;

// The Part's example: A reports block 2 as changed, B blocks 4 and 5 as holding no data.
boost::shared_ptr<CMultiTrackerCursor> MultiExampleCursor() {
    const auto a = boost::make_shared<io::ctk::default_ctk_tracker_cursor_t>(ctktest::Tracker({2}),
                                                                             kMultiBlock, 6 * kMultiBlock);
    const auto b = boost::make_shared<io::ctk::CSparseCtkTrackerCursor>(ctktest::Tracker({4, 5}), kMultiBlock,
                                                                        6 * kMultiBlock);
    return boost::make_shared<CMultiTrackerCursor>(std::vector<ctk_tracker_cursor_t::ptr_t>{a, b}, 0);
}

boost::shared_ptr<ctktest::ScriptedCursor> Scripted(std::vector<step_t> steps,
                                                    uint64_t blockSize = kMultiBlock, bool sparse = false) {
    return boost::make_shared<ctktest::ScriptedCursor>(std::move(steps), blockSize, sparse);
}

// The merged cursor is built outside FailureOf, so a refusal by its constructor would escape from
// here instead of being returned as a move failure.
std::string MoveFailure(std::vector<ctk_tracker_cursor_t::ptr_t> cursors, int32_t mode, uint64_t target) {
    CMultiTrackerCursor multi(cursors, mode);
    SCtkMoveResult moved;
    return FailureOf([&] { multi.MoveTo(target, moved); });
}

TEST(MultiTrackerCursorTest, MergesTheExample) {
    const auto multi = MultiExampleCursor();
    // Blocks 4 and 5 come out as two areas of type 2: neighbours of equal type are not joined.
    // Block 3 stands alone because A's changed area ends at 3 and B's area without data starts at
    // 4.
    EXPECT_EQ("{0,3,2} {2,1,3} {3,3,4} {4,2,5} {5,2,6}", ctktest::Walk(*multi));
    EXPECT_TRUE(multi->IsEof());
    EXPECT_FALSE(multi->IsSparse());
    EXPECT_EQ(kMultiBlock, multi->GetBlockSize());
}

TEST(MultiTrackerCursorTest, ToStringAndSparseFlag) {
    const auto none = boost::make_shared<io::ctk::default_tracker_t>(6 * kMultiBlock, kMultiBlock);
    const auto bitmap = boost::make_shared<io::ctk::bitmap_tracker_t>(
        false, boost::make_shared<cnt::CBlocksBitMask>(6 * kMultiBlock, kMultiBlock, false));
    CMultiTrackerCursor multi(
        {boost::make_shared<io::ctk::default_ctk_tracker_cursor_t>(none, kMultiBlock, 6 * kMultiBlock),
         boost::make_shared<io::ctk::default_ctk_tracker_cursor_t>(bitmap, kMultiBlock, 6 * kMultiBlock)},
        0);
    EXPECT_EQ("Incremental multi-tracker { CTK_NONE , bitmap_tracker:// }", multi.ToString());
    EXPECT_FALSE(multi.IsSparse());
    // Two sparse sub-cursors make the merged cursor sparse; a sparse one next to a default one, as
    // in the example above, does not.
    EXPECT_TRUE(CMultiTrackerCursor({Scripted({}, kMultiBlock, true), Scripted({}, kMultiBlock, true)}, 0)
                    .IsSparse());
}

TEST(MultiTrackerCursorTest, AsksOnlyTheFirstCursorForARepeatedArea) {
    const auto first = Scripted({{3, 4}});
    const auto second = Scripted({{1, 2}});
    CMultiTrackerCursor multi({first, second}, 0);
    SCtkArea area;
    multi.GetCurrentArea(area);
    // Filled with nines so that a second call that left the area untouched would fail the
    // comparison below.
    SCtkArea again{9, 9, 9};
    multi.GetCurrentArea(again);
    // Blocks 0 to 3 of type 3 and blocks 0 to 1 of type 1 meet in blocks 0 to 1, and type 1
    // outranks type 3.
    EXPECT_EQ((SCtkArea{0, 1, 2}), area);
    EXPECT_EQ(area, again);
    // The first sub-cursor is asked on both calls, which confirms the position; the second is
    // asked once, as its share is already in the cached area.
    EXPECT_EQ(2, first->areaQueries);
    EXPECT_EQ(1, second->areaQueries);
}

TEST(MultiTrackerCursorTest, MoveResults) {
    struct Case {
        const char* name;
        std::vector<step_t> first;
        std::vector<step_t> second;
        int32_t mode;
        SCtkMoveResult expected;
    };
    // The move goes from block 0 to 4, so a skip count of 4 equals the distance and is passed on
    // while the merged area is unchanged. In the second case the first cursor reports the same 4,
    // but its type 2 wins the merge and the count comes out as 0.
    const std::vector<Case> cases = {
        {"skip over an unchanged area", {{3, 4, {4, 0}}}, {{3, 4, {4, 0}}}, 0, {4, 0}},
        {"no skip count over a sparse area", {{2, 4, {4, 0}}}, {{3, 4}}, 0, {0, 0}},
        {"swap filter passed up in mode 2", {{3, 4, {0, 7}}}, {{3, 4}}, 2, {0, 7}},
        {"swap filter ignored in mode 1", {{3, 4, {0, 7}}}, {{3, 4}}, 1, {0, 0}},
    };
    for (const Case& c : cases) {
        // No GetCurrentArea call comes first: MoveTo has to work without a merged area prepared by
        // the caller.
        CMultiTrackerCursor multi({Scripted(c.first), Scripted(c.second)}, c.mode);
        SCtkMoveResult moved;
        multi.MoveTo(4, moved);
        EXPECT_EQ(c.expected, moved) << c.name;
    }
}

TEST(MultiTrackerCursorTest, MoveToTheCurrentBlockTouchesNothing) {
    const auto first = Scripted({{3, 4}});
    CMultiTrackerCursor multi({first}, 0);
    // Finding 11 and 12 again shows that result was not even reset to zero.
    SCtkMoveResult moved{11, 12};
    multi.MoveTo(0, moved);
    EXPECT_EQ((SCtkMoveResult{11, 12}), moved);
    EXPECT_EQ(0, first->moves);
}

TEST(MultiTrackerCursorTest, Failures) {
    struct Case {
        const char* name;
        // Held as a function so that the failure is raised when the case is run, not while the
        // table is being filled.
        std::function<std::string()> run;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"no cursors", [] { return FailureOf([] { CMultiTrackerCursor({}, 0); }); },
         "No tracker cursors were provided for multi-tracker cursor."},
        {"block sizes differ",
         [] { return FailureOf([] {
                  CMultiTrackerCursor({Scripted({}, 4096), Scripted({}, 65536)}, 0);
              }); },
         "Tracker cursors provided for multi-tracker have different block granularity."},
        {"positions differ",
         [] {
             // Moved alone to block 1 while the other cursor stays at 0. The constructor accepts
             // the pair; the mismatch comes out when the area is asked for.
             const auto second = Scripted({{3, 1}, {3, 4}});
             SCtkMoveResult moved;
             second->MoveTo(1, moved);
             CMultiTrackerCursor multi({Scripted({{3, 4}}), second}, 0);
             SCtkArea area;
             return FailureOf([&] { multi.GetCurrentArea(area); });
         },
         "Tracker cursors positions are not synchronized."},
        {"unknown area type",
         [] {
             CMultiTrackerCursor multi({Scripted({{3, 4}}), Scripted({{5, 4}})}, 0);
             SCtkArea area;
             return FailureOf([&] { multi.GetCurrentArea(area); });
         },
         "Unexpected area type: 5"},
        {"swap filter refused in mode 0",
         [] {
             return MoveFailure({Scripted({{3, 4, {0, 1}}})}, 0, 4);
         },
         "Swap filter cannot be positioned under multi-tracker cursor."},
        {"skip count other than the distance",
         [] {
             // The move covers 4 blocks but the sub-cursor claims 3 skipped. A count of 0 or of
             // the full distance is accepted, as the move results above show.
             return MoveFailure({Scripted({{3, 4, {3, 0}}})}, 0, 4);
         },
         "Invalid skip blocks count."},
        {"move backwards",
         [] {
             // Already at block 2 when wrapped, so the merged cursor starts from there and a
             // target of 1 lies behind it.
             const auto first = Scripted({{3, 2}, {3, 4}});
             SCtkMoveResult moved;
             first->MoveTo(2, moved);
             return MoveFailure({first}, 0, 1);
         },
         "Invalid move position. Current position: block 2, EOF 4, area type 3; requested block: 1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, c.run()) << c.name;
}

}  // namespace
