#include "disk/ctk/range_marker.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "io/testing/log_lines.h"
#include "logging/log_capture.h"

namespace {

using disklib::ctk::CBlocksBitMaskRangeMarker;

std::string SetBlocks(const cnt::CBlocksBitMask& mask) {
    std::string text;
    for (uint64_t i = 0; i < mask.GetBlocksCount(); ++i)
        if (mask.TestBit(i)) text += std::to_string(i) + " ";
    return text + "end";
}

// Each case on a fresh marker of 10000 bytes in blocks of 4096; the next offset is preset to 777.
TEST(RangeMarkerTest, MarksAndNextOffsets) {
    struct Case {
        const char* name;
        uint64_t offset, length;
        std::string blocks;
        uint64_t next;
    };
    const std::vector<Case> cases = {
        {"inside block 1", 5000, 100, "1 end", 8192},
        {"clipped at the tracked size", 9000, 5000, "2 end", 12288},
        {"at the tracked size: untouched", 10000, 1, "end", 777},
        {"beyond it: untouched", 20000, 1, "end", 777},
        {"empty at 0", 0, 0, "end", 0},
        {"empty on a boundary: no block, yet the offset", 4096, 0, "end", 4096},
        {"empty inside a block: its block", 5000, 0, "1 end", 8192},
        {"length that would wrap", 100, UINT64_MAX, "0 1 2 end", 12288},
        {"whole blocks", 0, 8192, "0 1 end", 8192},
    };
    for (const Case& c : cases) {
        CBlocksBitMaskRangeMarker marker(false, 10000, 4096);
        uint64_t next = 777;
        marker.MarkRange(c.offset, c.length, &next);
        EXPECT_EQ(c.blocks, SetBlocks(*marker.GetMask())) << c.name;
        EXPECT_EQ(c.next, next) << c.name;
        CBlocksBitMaskRangeMarker plain(false, 10000, 4096);
        plain.MarkRange(c.offset, c.length);
        EXPECT_EQ(c.blocks, SetBlocks(*plain.GetMask())) << c.name;
    }
}

// A last block that reaches past the largest offset reports that offset as the next one, not the
// product that wrapped round to 0.
TEST(RangeMarkerTest, NextOffsetAtTheTopOfTheRange) {
    constexpr uint64_t kHalf = uint64_t{1} << 63;
    CBlocksBitMaskRangeMarker marker(false, UINT64_MAX, kHalf);
    uint64_t next = 777;
    marker.MarkRange(kHalf + 1, 10, &next);
    EXPECT_EQ("1 end", SetBlocks(*marker.GetMask()));
    EXPECT_EQ(UINT64_MAX, next);
    marker.MarkRange(0, 1, &next);
    EXPECT_EQ(kHalf, next);
}

TEST(RangeMarkerTest, ClipRange) {
    const CBlocksBitMaskRangeMarker marker(true, 10000, 4096);
    uint64_t begin = 1;
    uint64_t end = 2;
    EXPECT_FALSE(marker.ClipRange(10000, 5, begin, end));
    EXPECT_EQ(1u, begin);
    EXPECT_EQ(2u, end);
    EXPECT_TRUE(marker.ClipRange(9000, UINT64_MAX, begin, end));
    EXPECT_EQ(9000u, begin);
    EXPECT_EQ(10000u, end);
    EXPECT_TRUE(marker.ClipRange(0, 10, begin, end));
    EXPECT_EQ(10u, end);
}

TEST(RangeMarkerTest, TrackerSharesTheMask) {
    for (const bool sparse : {true, false}) {
        CBlocksBitMaskRangeMarker marker(sparse, 5 * 4096, 4096);
        marker.MarkRange(4096, 1);
        logging::log_capture_t log;
        const auto tracker = disklib::ctk::CreateBitmapTrackerForVhd(marker);
        EXPECT_EQ(1u, iotest::LinesWith(log, sparse ? "Sparse tracker for VHD disk is initialized."
                                                    : "CTP tracker for VHD disk is initialized.")
                          .size());
        EXPECT_EQ(sparse, tracker->IsSparse());
        // Marked after the tracker was made: the tracker reads the same bitmap.
        marker.MarkRange(4 * 4096, 4096);
        std::vector<uint64_t> blocks;
        for (uint64_t block = 0; tracker->NextChangedBlock(&block);)
            blocks.push_back(block);
        EXPECT_EQ((std::vector<uint64_t>{1, 4}), blocks);
    }
}

TEST(RangeMarkerTest, BlockSizeZeroIsRefused) {
    EXPECT_ANY_THROW(CBlocksBitMaskRangeMarker(false, 10, 0));
}

}  // namespace
