#include "io/buffers/aligned_zero_buf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "io/testing/failure_of.h"

namespace {

bool AllZero(const void* data, size_t n) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

TEST(AlignedZeroBufTest, GrowsInWholeAlignedBlocksOnlyWhenAskedForMore) {
    struct Step {
        size_t asked;
        size_t size;        // the block's size afterwards
        bool sameAsBefore;  // the block of the previous step is handed out again
    };
    const std::vector<Step> steps = {
        {100, 4096, false}, {4096, 4096, true}, {1, 4096, true}, {4097, 8192, false}, {8192, 8192, true},
    };
    io::aligned_zero_buf_t buffer;
    EXPECT_EQ(buffer.GetSize(), 0u);
    const void* previous = nullptr;
    for (const auto& step : steps) {
        const void* data = buffer.Get(step.asked);
        EXPECT_EQ(buffer.GetSize(), step.size) << step.asked;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 4096, 0u) << step.asked;
        EXPECT_TRUE(AllZero(data, step.size)) << step.asked;
        if (step.sameAsBefore) {
            EXPECT_EQ(data, previous) << step.asked;
        }
        previous = data;
    }
}

TEST(AlignedZeroBufTest, ASizeThatCannotBeRoundedUpIsRefusedAndLeavesTheBufferEmpty) {
    io::aligned_zero_buf_t buffer;
    buffer.Get(10);
    EXPECT_EQ(iotest::FailureOf([&] { buffer.Get(SIZE_MAX); }),
              "Cannot allocate memory\nFailed to allocate buffer with alignment '4096' of size '" +
                  std::to_string(SIZE_MAX) + "'");
    EXPECT_EQ(buffer.GetSize(), 0u);
    EXPECT_EQ(buffer.Get(0) != nullptr, true);  // a zero request still gets a block to point at
}

}  // namespace
