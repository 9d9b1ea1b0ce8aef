/*
 * Checks the three ways to make a holder and the failures of its getters. Each test reads back
 * address, size and contents through the public getters. The aligned form is also compared with
 * the range recorded in its block, and the shared form is followed through the use count of the
 * buffer it refers to.
 */
#include "io/buffers/any_buffer_holder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "tests/support/failure_of.h"

namespace any_buffer_holder_test {

using buffers::CAnyBufferHolder;
using testsupport::FailureOf;

bool IsAligned(const void* p, uintptr_t alignment) {
    return reinterpret_cast<uintptr_t>(p) % alignment == 0;
}

TEST(AnyBufferHolder, CreateCopiesIntoAnAlignedContentBuffer) {
    const std::string bytes = "0123456789";
    const auto holder = CAnyBufferHolder::Create(bytes.data(), bytes.size());
    EXPECT_EQ(holder->GetSize(), 10u);
    EXPECT_TRUE(IsAligned(holder->GetData(), 4096));
    EXPECT_EQ(std::string(holder->GetData(), 10), bytes);
    // The content here is a buffer pointer and not an SAlignedData, so the cast throws. Only the
    // added trace text is searched for, which leaves the wording of the cast error open.
    EXPECT_NE(FailureOf([&] {
                  holder->GetAlignedBlock();
              }).find("CAnyBufferHolder::GetAlignedBlock: failed to get aligned block"),
              std::string::npos);
}

TEST(AnyBufferHolder, CreateAlignedWidensTheRangeToTheAlignment) {
    struct case_t {
        uint64_t offset;
        size_t length;
        bool alignAddress;
        uint64_t start;
        uint64_t alignedLength;
    };
    // With alignment 4096, bytes 5000 to 5100 lie inside one unit, 4096 to 8192. Bytes 4000 to
    // 4200 cross the boundary at 4096 and need two units, 0 to 8192. The last row is aligned
    // already and stays as it is.
    const case_t cases[] = {
        {5000, 100, false, 4096, 4096},
        {4000, 200, false, 0, 8192},
        {4000, 200, true, 0, 8192},
        {8192, 4096, true, 8192, 4096},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.offset);
        const filesys::CAlignedBounceBuffer prototype(4096, c.alignAddress);
        const auto holder = CAnyBufferHolder::CreateAligned(c.length, c.offset, prototype);
        buffers::SAlignedData* block = holder->GetAlignedBlock();
        EXPECT_EQ(block->range.start, c.start);
        EXPECT_EQ(block->range.length, c.alignedLength);
        EXPECT_EQ(holder->GetSize(), c.alignedLength);
        EXPECT_EQ(holder->GetData(), block->range.buffer);
        EXPECT_EQ(block->buffer.GetAlignment(), 4096u);
        EXPECT_EQ(block->buffer.GetAlignAddress(), c.alignAddress);
        // Without the flag the address may or may not happen to be aligned, so nothing is asserted
        // about it.
        if (c.alignAddress) {
            EXPECT_TRUE(IsAligned(holder->GetData(), 4096));
        }
        // The whole aligned range is writable.
        std::memset(holder->GetData(), 0x5a, holder->GetSize());
    }
}

TEST(AnyBufferHolder, SharedRecordOutlivesTheHolder) {
    io::block::content_buf_ptr buffer = io::block::CContentBuf::Create(64);
    std::memcpy(buffer->GetData(), "shared", 6);
    const io::block::content_buf_const_ptr shared(buffer);
    // Both buffer and shared refer to the record already, so the checks compare with this starting
    // count and not with fixed numbers.
    const uint32_t before = shared.GetUseCount();
    {
        const auto holder = CAnyBufferHolder::CreateShared(shared, 6);
        EXPECT_EQ(shared.GetUseCount(), before + 1);
        EXPECT_EQ(holder->GetData(), static_cast<const char*>(shared->GetData()));
        EXPECT_EQ(holder->GetSize(), 6u);
    }
    EXPECT_EQ(shared.GetUseCount(), before);
    EXPECT_EQ(std::string(static_cast<const char*>(shared->GetData()), 6), "shared");
}

TEST(AnyBufferHolder, UninitialisedAndEmptyForms) {
    // The data pointer is set here, yet GetSize throws because a length of 0 is what it takes for
    // unfilled.
    const auto zero = CAnyBufferHolder::CreateShared(io::block::CContentBuf::Create(16), 0);
    EXPECT_EQ(FailureOf([&] { zero->GetSize(); }), "CAnyBufferHolder::GetSize: uninitialized");
    EXPECT_NE(FailureOf([&] { CAnyBufferHolder::CreateShared({}, 4); }), testsupport::kNoFailure);
    const CAnyBufferHolder empty;
    EXPECT_EQ(FailureOf([&] { empty.GetData(); }), "CAnyBufferHolder::GetData: uninitialized");
}

}  // namespace any_buffer_holder_test
