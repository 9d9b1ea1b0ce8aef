#include "io/buffers/aligned_bounce_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "tests/support/failure_of.h"

namespace aligned_bounce_buffer_test {

using filesys::CAlignedBounceBuffer;
using filesys::SAlignedRange;
using testsupport::FailureOf;

bool IsMultipleOf(const void* p, uintptr_t alignment) {
    return reinterpret_cast<uintptr_t>(p) % alignment == 0;
}

TEST(AlignedBounceBuffer, PrepareWidensToWholeUnits) {
    struct case_t {
        uint32_t alignment;
        bool alignAddress;
        uint64_t offset;
        uint64_t length;
        uint64_t start;
        uint64_t alignedLength;
        size_t minCapacity;
    };
    const case_t cases[] = {
        {512, false, 1000, 100, 512, 1024, 1024},  // bytes 512..1535 cover 1000..1099
        {512, false, 1024, 512, 1024, 512, 512},
        {512, true, 1024, 512, 1024, 512, 1024},  // room to move the pointer up to the alignment
        {512, false, 0, 0, 0, 0, 0},
        {4096, false, 4095, 2, 0, 8192, 8192},
        {4096, true, 8192, 1, 8192, 4096, 8192},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::to_string(c.alignment) + " " + std::to_string(c.offset) + "+" +
                     std::to_string(c.length));
        CAlignedBounceBuffer bounce(c.alignment, c.alignAddress);
        SAlignedRange range;
        bounce.Prepare(c.offset, c.length, range);
        EXPECT_EQ(range.start, c.start);
        EXPECT_EQ(range.length, c.alignedLength);
        EXPECT_GE(bounce.GetCapacity(), c.minCapacity);
        if (c.alignAddress) {
            EXPECT_TRUE(IsMultipleOf(range.buffer, c.alignment));
        }
        // The whole widened range lies inside the block.
        if (range.length > 0) {
            ASSERT_NE(range.buffer, nullptr);
            std::memset(range.buffer, 0x5a, range.length);
        }
    }
}

TEST(AlignedBounceBuffer, BlockIsKeptWhileLargeEnough) {
    CAlignedBounceBuffer bounce(512, true);
    EXPECT_EQ(bounce.GetCapacity(), 0u);
    SAlignedRange range;
    bounce.Prepare(1000, 3000, range);
    char* const first = range.buffer;
    const size_t capacity = bounce.GetCapacity();
    bounce.Prepare(700, 10, range);
    EXPECT_EQ(range.buffer, first);
    EXPECT_EQ(bounce.GetCapacity(), capacity);
    EXPECT_EQ(range.start, 512u);
    EXPECT_EQ(range.length, 512u);

    // A larger request replaces the block.
    bounce.Prepare(0, 1 << 20, range);
    EXPECT_EQ(range.length, 1u << 20);
    EXPECT_GE(bounce.GetCapacity(), (1u << 20) + 512);
    std::memset(range.buffer, 0, range.length);
}

TEST(AlignedBounceBuffer, CopyInAndOutAddressTheRequestInsideTheRange) {
    CAlignedBounceBuffer bounce(512, false);
    SAlignedRange range;
    bounce.Prepare(700, 10, range);
    std::memset(range.buffer, '.', range.length);
    range.CopyIn(700, "abcdefghij", 10);
    EXPECT_EQ(std::string(range.buffer + 186, 14), "..abcdefghij..");
    char out[4];
    range.CopyOut(703, out, 4);
    EXPECT_EQ(std::string(out, 4), "defg");
}

TEST(AlignedBounceBuffer, IsAlignedTestsOffsetLengthAndAddressWhenAsked) {
    alignas(4096) static char block[8192];
    struct case_t {
        uint32_t alignment;
        bool alignAddress;
        uint64_t offset;
        const void* address;
        uint64_t length;
        bool aligned;
    };
    const case_t cases[] = {
        {4096, false, 4096, block + 1, 4096, true}, {4096, true, 4096, block + 1, 4096, false},
        {4096, true, 4096, block, 4096, true},      {512, true, 1000, block, 512, false},
        {512, false, 1024, block, 500, false},      {512, false, 0, block + 3, 0, true},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::to_string(c.alignment) + " " + std::to_string(c.offset) + "+" +
                     std::to_string(c.length));
        EXPECT_EQ(CAlignedBounceBuffer(c.alignment, c.alignAddress).IsAligned(c.offset, c.address, c.length),
                  c.aligned);
    }
}

TEST(AlignedBounceBuffer, SettingsAndLimits) {
    CAlignedBounceBuffer bounce(512, true);
    EXPECT_EQ(bounce.GetAlignment(), 512u);
    EXPECT_TRUE(bounce.GetAlignAddress());
    bounce.SetAlignment(4096);
    EXPECT_EQ(bounce.GetAlignment(), 4096u);
    SAlignedRange range;
    bounce.Prepare(5000, 10, range);
    EXPECT_EQ(range.start, 4096u);
    EXPECT_TRUE(IsMultipleOf(range.buffer, 4096));

    const std::string zero = "CAlignedBounceBuffer: the alignment must not be 0.";
    EXPECT_EQ(FailureOf([&] { bounce.SetAlignment(0); }), zero);
    EXPECT_EQ(bounce.GetAlignment(), 4096u);
    EXPECT_EQ(FailureOf([] { CAlignedBounceBuffer(0, false); }), zero);
    // A cover past the end of the 64-bit offsets, or a block beyond what memory addresses, fails
    // instead of wrapping to a small range.
    EXPECT_NE(FailureOf([&] { bounce.Prepare(UINT64_MAX - 10, 100, range); }), testsupport::kNoFailure);
    EXPECT_NE(FailureOf([&] { bounce.Prepare(0, UINT64_MAX - 10, range); }), testsupport::kNoFailure);
}

}  // namespace aligned_bounce_buffer_test
