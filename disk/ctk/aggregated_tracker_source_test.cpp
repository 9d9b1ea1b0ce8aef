#include "disk/ctk/aggregated_tracker_source.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "disk/ctk/testing/cursor_fakes.h"
#include "io/testing/log_lines.h"
#include "logging/log_capture.h"
#include "tests/support/failure_of.h"

namespace {

using ctktest::ScriptedCursor;
using disklib::ctk::CAggregatedCtkTrackerSource;
using io::ctk::kAreaChanged;
using io::ctk::kAreaSparse;
using io::ctk::kAreaUnchanged;
using testsupport::FailureOf;

constexpr uint64_t kBlock = 4096;

// Answers with a fresh scripted cursor (or none) and a fixed mask, and counts what it is asked.
class FakeSource : public disklib::ITrackerSource {
public:
    std::vector<ScriptedCursor::step_t> steps;
    bool noCursor = false;
    bool fail = false;
    cnt::CBlocksBitMask::ptr_t mask;
    int cursorQueries = 0;
    std::vector<uint64_t> askedSizes;

    io::ctk::ctk_tracker_cursor_t::ptr_t TryCreateTracker(uint64_t size, uint64_t blockSize,
                                                          const io::ctk::ICtkSpec::ptr_t&,
                                                          const io::ctk::tracker_context_ptr_t&) override {
        ++cursorQueries;
        askedSizes.push_back(size);
        if (fail) throw std::runtime_error("the area's source failed");
        if (noCursor) return {};
        return boost::make_shared<ScriptedCursor>(steps, blockSize);
    }
    cnt::CBlocksBitMask::ptr_t TryCreateDefinedBlockMask(uint64_t) override { return mask; }
};

boost::shared_ptr<FakeSource> Source(std::vector<ScriptedCursor::step_t> steps) {
    auto source = boost::make_shared<FakeSource>();
    source->steps = std::move(steps);
    return source;
}

std::string WalkOf(CAggregatedCtkTrackerSource& aggregate, uint64_t size, uint64_t blockSize = kBlock) {
    const auto cursor = aggregate.TryCreateTracker(size, blockSize, {}, {});
    return cursor ? ctktest::Walk(*cursor) : "no cursor";
}

TEST(AggregatedTrackerSourceTest, NoAreas) {
    CAggregatedCtkTrackerSource aggregate(10 * kBlock);
    aggregate.Complete();
    logging::log_capture_t log;
    EXPECT_FALSE(aggregate.TryCreateTracker(10 * kBlock, kBlock, {}, {}));
    EXPECT_FALSE(aggregate.TryCreateDefinedBlockMask(kBlock));
    EXPECT_EQ(2u, iotest::LinesWith(log, "No changed areas were registered.").size()) << log.GetText();
}

TEST(AggregatedTrackerSourceTest, AddingAreas) {
    constexpr uint64_t kCapacity = 10 * kBlock;
    const auto source = Source({});
    struct Case {
        const char* name;
        bool tracked;
        uint64_t offset, length;
        std::string failure;
    };
    const std::string tail = "disk capacity: 40960";
    const std::vector<Case> cases = {
        {"empty at the capacity", false, kCapacity, 0, testsupport::kNoFailure},
        {"empty tracked at the capacity", true, kCapacity, 0, testsupport::kNoFailure},
        {"up to the capacity", true, 0, kCapacity, testsupport::kNoFailure},
        {"one byte past", false, kCapacity, 1,
         "Changed area is beyond disk boundary. Area offset: 40960, area length: 1, " + tail},
        {"one tracked byte past", true, kCapacity, 1,
         "Area source is beyond disk boundary. Area offset: 40960, area length: 1, " + tail},
        {"a length that would wrap", false, 1, UINT64_MAX,
         "Changed area is beyond disk boundary. Area offset: 1, area length: 18446744073709551615, " + tail},
        {"longer than the disk", true, 0, kCapacity + 1,
         "Area source is beyond disk boundary. Area offset: 0, area length: 40961, " + tail},
    };
    for (const Case& c : cases) {
        CAggregatedCtkTrackerSource aggregate(kCapacity);
        EXPECT_EQ(c.failure, FailureOf([&] {
                      if (c.tracked)
                          aggregate.AddAreaSource(c.offset, c.length, source);
                      else
                          aggregate.AddAreaWithoutTracker(c.offset, c.length);
                  }))
            << c.name;
    }
    CAggregatedCtkTrackerSource aggregate(kCapacity);
    aggregate.AddAreaWithoutTracker(0, 1);
    aggregate.Complete();
    EXPECT_EQ(
        "Attempt to add area source for completed aggregate tracker. Area offset: 1, area length: 2, " + tail,
        FailureOf([&] { aggregate.AddAreaSource(1, 2, source); }));
    EXPECT_EQ(
        "Attempt to add changed area for completed aggregate tracker. Area offset: 1, area length: 2, " +
            tail,
        FailureOf([&] { aggregate.AddAreaWithoutTracker(1, 2); }));
}

TEST(AggregatedTrackerSourceTest, CursorBeforeComplete) {
    CAggregatedCtkTrackerSource aggregate(10 * kBlock);
    aggregate.AddAreaWithoutTracker(0, kBlock);
    EXPECT_EQ(
        "Cannot initialize CBT data for incomplete aggregate tracker cursor\n--tr:Failed to create "
        "aggregated "
        "CTK tracker.",
        FailureOf([&] { aggregate.TryCreateTracker(10 * kBlock, kBlock, {}, {}); }));
}

// Changed over sparse over unchanged: the first area reports changed, unchanged and sparse blocks, a
// forced area overlaps the third area's sparse blocks.
TEST(AggregatedTrackerSourceTest, MergedAreas) {
    CAggregatedCtkTrackerSource aggregate(10 * kBlock);
    const auto first = Source({{kAreaChanged, 1}, {kAreaUnchanged, 2}, {kAreaSparse, 4}});
    const auto third = Source({{kAreaSparse, 4}});
    aggregate.AddAreaSource(0, 4 * kBlock, first);
    aggregate.AddAreaWithoutTracker(4 * kBlock, 4 * kBlock);
    aggregate.AddAreaSource(6 * kBlock, 4 * kBlock, third);
    aggregate.Complete();
    logging::log_capture_t log;
    EXPECT_EQ("{0,1,1} {1,3,2} {2,2,3} {3,2,4} {4,1,5} {5,1,6} {6,1,7} {7,1,8} {8,2,9} {9,2,10}",
              WalkOf(aggregate, 10 * kBlock));
    EXPECT_EQ((std::vector<uint64_t>{4 * kBlock}), first->askedSizes);
    for (const char* line : {"Changed area (tracked), offset: [0], size: [16384].",
                             "Changed area (forced), offset: [16384], size: [16384].",
                             "Changed area (tracked), offset: [24576], size: [16384]."})
        EXPECT_EQ(1u, iotest::LinesWith(log, line).size()) << line << "\n" << log.GetText();
    const auto data = aggregate.GetCbtData();
    ASSERT_TRUE(data && data->hasData);
    EXPECT_EQ(5u, data->changedMask->CountBits(true));
    EXPECT_EQ(6u, data->sparseMask->CountBits(true));
}

// An area that is not block-aligned marks every block its reported blocks touch, up to the size asked.
TEST(AggregatedTrackerSourceTest, UnalignedArea) {
    CAggregatedCtkTrackerSource aggregate(4 * kBlock);
    aggregate.AddAreaSource(kBlock / 2, 2 * kBlock, Source({{kAreaUnchanged, 1}, {kAreaChanged, 2}}));
    aggregate.Complete();
    EXPECT_EQ("{0,3,1} {1,1,2} {2,1,3} {3,3,4}", WalkOf(aggregate, 4 * kBlock));
    // Asked for a smaller disk, nothing is marked beyond it.
    EXPECT_EQ("{0,3,1} {1,1,2}", WalkOf(aggregate, 2 * kBlock));
}

TEST(AggregatedTrackerSourceTest, SourcesWithoutCursors) {
    CAggregatedCtkTrackerSource aggregate(4 * kBlock);
    const auto source = Source({});
    source->noCursor = true;
    aggregate.AddAreaSource(0, 2 * kBlock, source);
    aggregate.AddAreaSource(2 * kBlock, 2 * kBlock, source);
    aggregate.Complete();
    logging::log_capture_t log;
    EXPECT_EQ("no cursor", WalkOf(aggregate, 4 * kBlock));
    EXPECT_EQ(2u, iotest::LinesWith(log, "Changed area (no tracker)").size());
    ASSERT_TRUE(aggregate.GetCbtData());
    EXPECT_FALSE(aggregate.GetCbtData()->hasData);
    EXPECT_FALSE(aggregate.GetCbtData()->changedMask);
}

TEST(AggregatedTrackerSourceTest, CollectedDataIsReused) {
    CAggregatedCtkTrackerSource aggregate(4 * kBlock);
    const auto source = Source({{kAreaChanged, 1}, {kAreaUnchanged, 4}});
    aggregate.AddAreaSource(0, 4 * kBlock, source);
    aggregate.Complete();
    const auto kept = aggregate.TryCreateTracker(4 * kBlock, kBlock, {}, {});
    {
        logging::log_capture_t log;
        EXPECT_EQ("{0,1,1} {1,3,4}", WalkOf(aggregate, 4 * kBlock));
        EXPECT_EQ(1, source->cursorQueries);
        EXPECT_EQ(1u, iotest::LinesWith(log, "CBT data is already initialized.").size());
    }
    // Another block size collects again; the source now reports in blocks of 8192.
    source->steps = {{kAreaUnchanged, 1}, {kAreaChanged, 2}};
    EXPECT_EQ("{0,3,1} {1,1,2}", WalkOf(aggregate, 4 * kBlock, 2 * kBlock));
    EXPECT_EQ(2, source->cursorQueries);
    // A cursor made before keeps its own bitmaps.
    EXPECT_EQ("{0,1,1} {1,3,4}", ctktest::Walk(*kept));
    // A failed collection keeps what was collected before.
    source->fail = true;
    EXPECT_EQ("the area's source failed\n--tr:Failed to create aggregated CTK tracker.",
              FailureOf([&] { aggregate.TryCreateTracker(4 * kBlock, 4 * kBlock, {}, {}); }));
    EXPECT_EQ(2 * kBlock, aggregate.GetCbtData()->blockSize);
    EXPECT_EQ("{0,3,1} {1,1,2}", WalkOf(aggregate, 4 * kBlock, 2 * kBlock));
}

TEST(AggregatedTrackerSourceTest, CursorThatDoesNotMoveIsRefused) {
    CAggregatedCtkTrackerSource aggregate(4 * kBlock);
    aggregate.AddAreaSource(0, 2 * kBlock, Source({{kAreaChanged, 0}}));
    aggregate.Complete();
    const std::string failure = FailureOf([&] { aggregate.TryCreateTracker(4 * kBlock, kBlock, {}, {}); });
    EXPECT_NE(std::string::npos, failure.find("reported the blocks [0, 0)")) << failure;
}

// An area at the very end of a disk that reaches the largest offset: the end of its last block lies
// past that offset, and its changed or defined block must still be set.
TEST(AggregatedTrackerSourceTest, AreaAtTheTopOfTheRange) {
    constexpr uint64_t kBig = uint64_t{1} << 40;
    constexpr uint64_t kLastBlock = (uint64_t{1} << 24) - 1;
    const auto source = Source({{kAreaChanged, 1}});
    source->mask = boost::make_shared<cnt::CBlocksBitMask>(kBig, kBig, false);
    source->mask->SetBit(0, true);
    CAggregatedCtkTrackerSource aggregate(UINT64_MAX);
    aggregate.AddAreaSource(UINT64_MAX - kBig + 1, kBig - 1, source);
    aggregate.Complete();
    ASSERT_TRUE(aggregate.TryCreateTracker(UINT64_MAX, kBig, {}, {}));
    const auto data = aggregate.GetCbtData();
    ASSERT_TRUE(data && data->hasData);
    EXPECT_EQ(1u, data->changedMask->CountBits(true));
    EXPECT_TRUE(data->changedMask->TestBit(kLastBlock));

    const auto mask = aggregate.TryCreateDefinedBlockMask(kBig);
    ASSERT_TRUE(mask);
    EXPECT_EQ(1u, mask->CountBits(true));
    EXPECT_TRUE(mask->TestBit(kLastBlock));
}

TEST(AggregatedTrackerSourceTest, DefinedBlockMask) {
    constexpr uint64_t kCapacity = 10 * kBlock - 100;
    CAggregatedCtkTrackerSource aggregate(kCapacity);
    // Four blocks, the source's mask knows two: block 1 set, blocks 2 and 3 beyond it count as defined.
    const auto partial = Source({});
    partial->mask = boost::make_shared<cnt::CBlocksBitMask>(2 * kBlock, kBlock, false);
    partial->mask->SetBit(1, true);
    aggregate.AddAreaSource(0, 4 * kBlock, partial);
    aggregate.AddAreaWithoutTracker(4 * kBlock, 100);
    aggregate.AddAreaSource(5 * kBlock, kBlock, Source({}));  // no mask
    // The last area ends before the capacity's block does: its block beyond the mask is clipped.
    const auto empty = Source({});
    empty->mask = boost::make_shared<cnt::CBlocksBitMask>(kBlock, kBlock, false);
    aggregate.AddAreaSource(8 * kBlock, 2 * kBlock - 100, empty);
    logging::log_capture_t log;
    const auto mask = aggregate.TryCreateDefinedBlockMask(kBlock);
    ASSERT_TRUE(mask);
    std::string set;
    for (uint64_t i = 0; i < mask->GetBlocksCount(); ++i)
        if (mask->TestBit(i)) set += std::to_string(i) + " ";
    EXPECT_EQ("1 2 3 4 5 9 ", set);
    const uint64_t total = 3 * kBlock + 100 + kBlock + (kBlock - 100);
    EXPECT_EQ(1u, iotest::LinesWith(log, "Changed size " + std::to_string(total) + " bytes").size())
        << log.GetText();
    EXPECT_EQ(1u,
              iotest::LinesWith(log, "Changed area (no defined block mask), offset: [20480], size: [4096].")
                  .size());
}

}  // namespace
