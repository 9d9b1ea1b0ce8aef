// The pools from several threads at once; run under ThreadSanitizer as well.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <cstring>
#include <thread>
#include <vector>

#include "io/buffers/bufs_pool.h"
#include "io/buffers/content_buf.h"
#include "io/buffers/obj_pool.h"
#include "io/buffers/pools_mngr.h"

namespace poolthreads {
namespace {

constexpr int kThreads = 8;

// Runs work(t) for t from 0 to 7 at the same time. All threads share the one callable, which stays
// valid because every thread is joined before the return; results can then be read without a lock.
template <class Work>
void OnThreads(Work work) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&work, t] { work(t); });
    for (std::thread& thread : threads)
        thread.join();
}

TEST(PoolsFromThreads, GetAndPutConserveThePooledBytes) {
    const auto pool = boost::make_shared<io::block::bufs_pool_t>(64, 65536, 1 << 24);
    size_t total = 0;
    for (size_t i = 0; i < 64; ++i) {
        const size_t size = 65536 + i * 4096;
        pool->Put(cnt::MakeSharedArray(size));
        total += size;
    }
    OnThreads([&](int t) {
        // The first request runs through 16 sizes from 65536 to 65536 + 15 * 4096 = 126976 bytes.
        // Of the 64 blocks, 49 are at least that large, while eight threads hold at most 16 at
        // once.
        for (int i = 0; i < 500; ++i) {
            // Each thread holds at most two blocks: a fitting one is always free.
            const io::block::block_t first = pool->Get(65536 + static_cast<size_t>((i * 7 + t) % 16) * 4096);
            const io::block::block_t second = pool->Get(65536);
            // Writing into the blocks lets ThreadSanitizer report a race if two threads were ever
            // given the same one.
            std::memset(first->data(), t, 4096);
            std::memset(second->data(), t, 4096);
            pool->Put(first);
            pool->Put(second);
        }
    });
    EXPECT_EQ(pool->GetPooledBytes(), total);
    EXPECT_EQ(pool->GetFreeCount(), 64u);
    EXPECT_EQ(pool->GetMisses(), 0u);
    // Two requests per round, 500 rounds and 8 threads make 8000, each served by a pooled block.
    EXPECT_EQ(pool->GetHits(), 2u * 500 * kThreads);
}

struct item_t {
    int owner = -1;
};

TEST(PoolsFromThreads, PointerCopiesGiveAnObjectBackOnce) {
    const auto pool = boost::make_shared<pool::CObjPool<item_t>>();
    // Both functions set the owner, so it is right whether the object is newly made or reused.
    const auto take = [&](int owner) {
        return pool::CObjPoolPtr<item_t>::Acquire(
            pool, [&] { return std::make_unique<item_t>(item_t{owner}); },
            [&](item_t& item) { item.owner = owner; });
    };
    pool::CObjPoolPtr<item_t> shared = take(-1);
    std::atomic<int> mixedUp{0};
    OnThreads([&](int t) {
        for (int i = 0; i < 500; ++i) {
            pool::CObjPoolPtr<item_t> copy = shared;
            pool::CObjPoolPtr<item_t> own = take(t);
            // Getting the shared object here would mean that dropping a copy had returned it to
            // the pool while shared still held it.
            if (own->owner != t || own.get() == shared.get()) ++mixedUp;
        }
    });
    EXPECT_EQ(mixedUp.load(), 0);
    EXPECT_EQ(shared->owner, -1);
    const item_t* object = shared.get();
    shared.reset();
    item_t* back = nullptr;
    int32_t* counter = nullptr;
    ASSERT_TRUE(pool->TryGet(back, counter));  // the shared object came back last
    EXPECT_EQ(back, object);
    // TryGet handed out a bare object and its counter, which no pointer returns by itself, so both
    // go back by hand.
    pool->Put(back, counter);
}

TEST(PoolsFromThreads, ContentBuffersAndTheirCopies) {
    const io::block::content_buf_ptr shared = io::block::CContentBuf::Create(100);
    std::memset(shared->GetData(), 'c', 100);
    std::atomic<int> wrong{0};
    OnThreads([&](int t) {
        for (int i = 0; i < 200; ++i) {
            const io::block::content_buf_const_ptr copy(shared);
            if (static_cast<const char*>(copy->GetData())[99] != 'c') ++wrong;
            // Each thread asks for its own size, 70000 to 70007 bytes, while the shared buffer is
            // being copied and released.
            const io::block::content_buf_ptr own =
                io::block::CContentBuf::Create(70000 + static_cast<size_t>(t));
            std::memset(own->GetData(), t, own->GetSize());
            if (pool::CPoolsMngr::Instance() != pool::CPoolsMngr::Instance()) ++wrong;
        }
    });
    EXPECT_EQ(wrong.load(), 0);
    // The 1600 copies are gone, and each must have lowered the count exactly once to leave only
    // this pointer.
    EXPECT_EQ(shared.GetUseCount(), 1u);
}

}  // namespace
}  // namespace poolthreads
