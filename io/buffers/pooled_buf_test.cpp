/*
 * Follows storage blocks between buffers and their pool by comparing data addresses and the pool's
 * byte counts. Each test but those on the process-wide pool makes its own, so the counts start at
 * zero. The sizes are chosen so that a block's length tells which buffer it came from and whether
 * growth doubled it. Sharing matters throughout: a second holder of a block changes what resizing,
 * assignment and destruction do.
 */
#include "io/buffers/pooled_buf.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cstring>
#include <string>

namespace {

using io::block::block_t;
using io::block::bufs_pool_t;
using io::block::CPooledBuf;

std::string Text(const CPooledBuf& buffer) {
    return std::string(static_cast<const char*>(buffer.GetData()), buffer.GetSize());
}

// The data pointer is taken after the resize, which may move the buffer to another block.
void Fill(CPooledBuf& buffer, const std::string& text) {
    buffer.Resize(text.size());
    std::memcpy(buffer.GetData(), text.data(), text.size());
}

TEST(PooledBuf, ALargerFreeBlockServesAndLaterGrowthStaysInIt) {
    const auto pool = boost::make_shared<bufs_pool_t>();
    block_t mebibyte = cnt::MakeSharedArray(1048576);
    const char* start = mebibyte->data();
    pool->Put(mebibyte);
    // With this reference left, the use count would be 2 and the resize below would move to a new
    // block instead of growing in place.
    mebibyte.reset();  // the pool's alone
    CPooledBuf buffer(100000, pool);
    EXPECT_EQ(buffer.GetData(), start);
    EXPECT_EQ(buffer.GetSize(), 100000u);
    EXPECT_EQ(pool->GetFreeCount(), 0u);

    static_cast<char*>(buffer.GetData())[99999] = 'k';
    buffer.Resize(1048576);
    EXPECT_EQ(buffer.GetData(), start);  // nothing moved, nothing copied
    EXPECT_EQ(buffer.GetSize(), 1048576u);
    EXPECT_EQ(static_cast<char*>(buffer.GetData())[99999], 'k');
    EXPECT_EQ(pool->GetFreeCount(), 0u);
    // One hit for the constructor; the resize did not ask the pool.
    EXPECT_EQ(pool->GetHits(), 1u);
}

TEST(PooledBuf, GrowthBeyondTheStorageTakesTwiceAndGivesTheOldBack) {
    const auto pool = boost::make_shared<bufs_pool_t>();
    CPooledBuf buffer(70000, pool);
    Fill(buffer, std::string(70000, 'a'));
    const void* old = buffer.GetData();
    // One byte more than the storage holds. The new block gets max(70001, 2 * 70000) = 140000
    // bytes, and the old one returns to the pool because nobody else holds it.
    buffer.Resize(70001);
    EXPECT_NE(buffer.GetData(), old);
    EXPECT_EQ(Text(buffer), std::string(70000, 'a') + '\0');
    EXPECT_EQ(pool->GetPooledBytes(), 70000u);     // the old storage
    EXPECT_EQ(buffer.GetNewCapacity(1), 280000u);  // the storage is now 140000 bytes
}

TEST(PooledBuf, CopiesShareTheStorageUntilOneIsResized) {
    const auto pool = boost::make_shared<bufs_pool_t>();
    {
        CPooledBuf first(100000, pool);
        Fill(first, std::string(100000, 'f'));
        CPooledBuf second(70000, pool);
        second = first;  // second was the only holder of its own storage: it goes back
        EXPECT_EQ(pool->GetPooledBytes(), 70000u);
        EXPECT_EQ(second.GetData(), first.GetData());
        EXPECT_EQ(second.GetSize(), 100000u);

        second.Resize(100000);  // fits, but shared: moves to a block of its own
        EXPECT_NE(second.GetData(), first.GetData());
        static_cast<char*>(second.GetData())[0] = 's';
        EXPECT_EQ(Text(first), std::string(100000, 'f'));
        EXPECT_EQ(Text(second), 's' + std::string(99999, 'f'));
        EXPECT_EQ(pool->GetPooledBytes(), 70000u);  // too small for the 200000 bytes it took
    }
    // Both storages went back when their last holders went: 100000 (first) and 200000 (second).
    EXPECT_EQ(pool->GetPooledBytes(), 70000u + 100000u + 200000u);
}

TEST(PooledBuf, ShrinkingWhileSharedMovesToTwiceTheOldStorage) {
    const auto pool = boost::make_shared<bufs_pool_t>();
    CPooledBuf first(100000, pool);
    Fill(first, std::string(100000, 'x'));
    {
        CPooledBuf second(first);
        // Ten bytes would fit, but first holds the storage too. The new block is sized from the
        // old storage, max(10, 2 * 100000) = 200000, and only min(100000, 10) = 10 bytes are
        // copied.
        second.Resize(10);
        EXPECT_NE(second.GetData(), first.GetData());
        EXPECT_EQ(Text(second), std::string(10, 'x'));
        EXPECT_EQ(first.GetSize(), 100000u);
    }
    // Only second's block is back; first still holds its 100000 bytes.
    EXPECT_EQ(pool->GetPooledBytes(), 200000u);
}

TEST(PooledBuf, AssignmentToItselfAndOfASharedStorageKeepTheStorage) {
    const auto pool = boost::make_shared<bufs_pool_t>();
    CPooledBuf first(100000, pool);
    CPooledBuf& alias = first;
    // Assignment returns early for the same object. Without that, the only holder would put its
    // block into the pool and go on using it.
    first = alias;
    EXPECT_EQ(first.GetSize(), 100000u);
    CPooledBuf second(first);
    second = first;  // shares already: nothing goes back
    EXPECT_EQ(pool->GetPooledBytes(), 0u);
    EXPECT_EQ(second.GetData(), first.GetData());
}

TEST(PooledBuf, ADefaultBufferStartsEmptyAndGrowsFromTheProcessPool) {
    CPooledBuf buffer;
    EXPECT_EQ(buffer.GetData(), nullptr);
    EXPECT_EQ(buffer.GetSize(), 0u);
    EXPECT_EQ(buffer.GetPool(), bufs_pool_t::Instance());
    // The empty array has size 0, and doubling it gives 0, so the required single byte decides the
    // request.
    buffer.Resize(1);
    EXPECT_NE(buffer.GetData(), nullptr);
    EXPECT_EQ(buffer.GetSize(), 1u);
    buffer.Resize(0);
    EXPECT_NE(buffer.GetData(), nullptr);  // the storage, not the size, decides
}

TEST(PooledBuf, AGrowFactorBelowOneKeepsOnlyWhatTheNewSizeHolds) {
    const auto pool = boost::make_shared<bufs_pool_t>();
    CPooledBuf first(200000, pool);
    Fill(first, std::string(200000, 'g'));
    CPooledBuf second(first);
    second.SetGrowFactor(0.25);
    EXPECT_EQ(second.GetNewCapacity(1000), 50000u);
    // Copying all 200000 bytes in use would run past the end of the 50000-byte block (200000 *
    // 0.25).
    second.Resize(1000);  // a 50000-byte block: only the 1000 bytes kept are copied
    EXPECT_EQ(Text(second), std::string(1000, 'g'));
}

TEST(PooledBuf, TheLastHolderGivesTheStorageBack) {
    const auto pool = boost::make_shared<bufs_pool_t>();
    auto buffer = CPooledBuf::Create(100000, pool);
    auto copy = boost::make_shared<CPooledBuf>(*buffer);
    // The copy still holds the storage, so the use count is 2 here and nothing goes back; the
    // second reset finds it at 1.
    buffer.reset();
    EXPECT_EQ(pool->GetPooledBytes(), 0u);
    copy.reset();
    EXPECT_EQ(pool->GetPooledBytes(), 100000u);
    // A pooled block is handed out whole, so a request for 90000 bytes gets the 100000-byte block
    // just returned.
    EXPECT_EQ(CPooledBuf::AllocateStorage(90000, pool)->size(), 100000u);
}

TEST(PooledBuf, APooledStreamKeepsItsBytesInAPooledBlock) {
    io::pooled_mem_stream_t stream;
    stream << uint32_t{7} << std::string("pooled");
    const auto buffer = stream.GetBuffer();
    // Four bytes for 7, lowest first, four for the length 6, then six letters. The count 14 is
    // passed because the text contains zero bytes, at which a plain literal would end.
    EXPECT_EQ(Text(*buffer), std::string("\x07\x00\x00\x00\x06\x00\x00\x00pooled", 14));
    EXPECT_EQ(buffer->GetPool(), bufs_pool_t::Instance());

    io::pooled_mem_stream_t reader(buffer);
    uint32_t value = 0;
    std::string text;
    reader >> value >> text;
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(text, "pooled");
}

}  // namespace
