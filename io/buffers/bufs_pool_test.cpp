/*
 * Tests the block pool in two groups. The first uses pools whose bound equals their size, so they
 * cannot grow, and checks lookup, counting, eviction and the state of returned blocks. The second
 * installs a fake memory probe and a hand-driven clock, so that growth depends only on numbers the
 * test sets. Block identity is checked by comparing pointers, and the pool's state through its
 * counters. The last tests cover the shared instance.
 */
#include "io/buffers/bufs_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <vector>

#include "core/util/singleton_manager.h"
#include "io/testing/failure_of.h"
#include "io/testing/log_lines.h"
#include "logging/log_capture.h"
#include "threads/testing/manual_tick_clock.h"

namespace {

using io::block::block_t;
using io::block::bufs_pool_t;

// A block as the pool makes them (size = capacity), filled with one byte value.
block_t Block(size_t size, char fill = 0) {
    block_t block = cnt::MakeSharedArray(size);
    std::fill(block->begin(), block->end(), fill);
    return block;
}

struct pool_counts_t {
    size_t free;
    uint64_t hits;
    uint64_t misses;
    // Comparing the three counters as one value lets a test state the whole effect of a call in a
    // single line.
    bool operator==(const pool_counts_t&) const = default;
};

pool_counts_t Counts(const bufs_pool_t& pool) {
    return {pool.GetFreeCount(), pool.GetHits(), pool.GetMisses()};
}

// GoogleTest finds this operator through the argument's namespace and uses it to print the counts
// when a comparison fails.
std::ostream& operator<<(std::ostream& out, const pool_counts_t& c) {
    return out << "{free " << c.free << ", hits " << c.hits << ", misses " << c.misses << "}";
}

TEST(BufsPool, SizesOutsideTheBoundsNeverTouchThePool) {
    bufs_pool_t pool;
    // These two blocks would fit the small sizes below, so a lookup that ignored the lower limit
    // would show up as a hit and a missing free block.
    pool.Put(Block(70000));
    pool.Put(Block(70000));
    const pool_counts_t before = Counts(pool);
    // 65535 and 68157441 lie one byte outside the default limits on either side.
    for (const size_t size : {size_t{0}, size_t{1}, size_t{4096}, size_t{65535}, size_t{68157441}}) {
        SCOPED_TRACE(size);
        const block_t block = pool.Get(size);
        EXPECT_EQ(block->size(), size);
        EXPECT_EQ(Counts(pool), before);
        const block_t exact = pool.GetExact(size);
        EXPECT_EQ(exact->size(), size);
        EXPECT_EQ(Counts(pool), before);
    }
}

TEST(BufsPool, TheLargestSizeIsLookedForButNotKept) {
    bufs_pool_t pool(2, 65536, 68157440);
    pool.Put(Block(65536));
    pool.Put(Block(65536));
    // Full and nothing fits: a miss, so the largest size goes through the pool.
    const block_t largest = pool.Get(68157440);
    EXPECT_EQ(largest->size(), 68157440u);
    EXPECT_EQ(Counts(pool), (pool_counts_t{2, 0, 1}));
    // Put turns the block away for its capacity before it looks at the pool, so both 65536-byte
    // blocks stay.
    pool.Put(largest);
    EXPECT_EQ(Counts(pool), (pool_counts_t{2, 0, 1}));
    EXPECT_EQ(pool.GetPooledBytes(), 2u * 65536);
    pool.Put(Block(68157439));  // just below the bound is kept, and the full pool drops its smallest
    EXPECT_EQ(pool.GetPooledBytes(), 65536u + 68157439u);
}

TEST(BufsPool, GetTakesTheBestFitAndGetExactOnlyAnEqualOne) {
    bufs_pool_t pool;
    const block_t small = Block(70000);
    const block_t large = Block(200000);
    pool.Put(small);
    pool.Put(large);

    // The search stops at the 200000-byte block, which is large enough but not equal, so GetExact
    // allocates.
    const block_t exact = pool.GetExact(100000);
    EXPECT_NE(exact, large);
    EXPECT_EQ(exact->size(), 100000u);
    EXPECT_EQ(Counts(pool), (pool_counts_t{2, 0, 0}));  // not full: a fresh block is no miss

    // The same request without exactness takes the 200000-byte block, since 70000 is too small.
    EXPECT_EQ(pool.Get(100000), large);
    EXPECT_EQ(Counts(pool), (pool_counts_t{1, 1, 0}));
    EXPECT_EQ(pool.GetExact(70000), small);
    EXPECT_EQ(Counts(pool), (pool_counts_t{0, 2, 0}));
}

TEST(BufsPool, EqualCapacitiesComeOutInTheOrderTheyCameIn) {
    bufs_pool_t pool;
    const block_t first = Block(80000);
    const block_t second = Block(80000);
    pool.Put(first);
    pool.Put(second);
    // Both blocks fit equally well. New entries go behind equal ones and the search returns the
    // first, so the oldest leaves first.
    EXPECT_EQ(pool.Get(70000), first);
    EXPECT_EQ(pool.Get(70000), second);
}

TEST(BufsPool, AMissIsCountedOnlyWhenTheFreeBlocksNumberThePoolSize) {
    bufs_pool_t pool(3, 65536, 1 << 24);
    pool.Put(Block(70000));
    pool.Put(Block(70000));
    // Two free blocks in a pool of three: nothing fits, but the pool is not full, so no miss is
    // counted. The same request after the third Put does count.
    pool.Get(100000);
    EXPECT_EQ(pool.GetMisses(), 0u);
    pool.Put(Block(70000));
    pool.Get(100000);
    EXPECT_EQ(pool.GetMisses(), 1u);
    pool.GetExact(80000);
    EXPECT_EQ(pool.GetMisses(), 2u);
}

TEST(BufsPool, AFullPoolKeepsTheLargerBlocks) {
    struct case_t {
        size_t offered;
        size_t pooledAfter;
    };
    // Each row starts with 80000 and 70000 in a pool of two that cannot grow, so the offered block
    // must displace the 70000 or be dropped.
    const case_t cases[] = {
        {60000, 0},              // below the smallest size: never kept
        {70000, 70000 + 80000},  // equal to the smallest free block: dropped
        {75000, 75000 + 80000},
        {90000, 80000 + 90000},  // the smallest free block goes
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.offered);
        bufs_pool_t pool(2, 65536, 1 << 24);
        pool.Put(Block(80000));
        pool.Put(Block(70000));
        pool.Put(Block(c.offered));
        // The 60000 row has no use for its second number: the pool keeps its original 70000 +
        // 80000 = 150000 bytes.
        EXPECT_EQ(pool.GetPooledBytes(), c.offered < 65536 ? 150000u : c.pooledAfter);
        EXPECT_EQ(pool.GetFreeCount(), 2u);
    }
}

TEST(BufsPool, ABlockComesBackWithItsCapacityAndItsBytes) {
    bufs_pool_t pool;
    block_t block = Block(100000, 'x');
    // Shrinking changes the size only. The capacity stays 100000, and Put files the block under
    // that.
    block->resize(10);  // a user that shrank it
    pool.Put(block);
    const block_t again = pool.Get(90000);
    ASSERT_EQ(again, block);
    EXPECT_EQ(again->size(), 100000u);
    EXPECT_EQ((*again)[9], 'x');  // not cleared: the next user overwrites what it uses
    EXPECT_EQ((*again)[10], 0);   // regrown with zeros
}

TEST(BufsPool, GetCopyCopiesTheBytes) {
    bufs_pool_t pool;
    const std::string text = "pooled bytes";
    // Twelve bytes are below the smallest pooled size, so this copy goes into a fresh block and
    // the pool stays untouched.
    const block_t block = pool.GetCopy(text.size(), text.data());
    EXPECT_EQ(std::string(block->data(), text.size()), text);
}

TEST(BufsPool, PoolSizesBelowTwoAreRefused) {
    for (const size_t size : {size_t{0}, size_t{1}}) {
        EXPECT_EQ(iotest::FailureOf([&] { bufs_pool_t pool(size, 65536, 1 << 20); }),
                  "Buffer pool size [" + std::to_string(size) +
                      "] is too small: a pool keeps at least 2 free blocks.");
    }
    EXPECT_NO_THROW(bufs_pool_t(2, 65536, 1 << 20));
}

// The available memory the growth decision sees, set by each test.
std::atomic<uint64_t> g_availableMb{0};
std::atomic<int> g_probeCalls{0};
// The probe is a plain function pointer and can capture nothing, so its answer and its call count
// live in globals.
uint64_t TestProbe() {
    ++g_probeCalls;
    return g_availableMb.load();
}

class BufsPoolGrowth : public ::testing::Test {
protected:
    void SetUp() override {
        // The probe belongs to the whole process, so the previous one is kept and put back in
        // TearDown for the tests that follow.
        m_previousProbe = io::block::SetAvailableMemoryProbe(&TestProbe);
        g_availableMb = 8192;  // 8 GiB
        g_probeCalls = 0;
        m_pool.SetMaxPoolSize(10);
    }
    void TearDown() override { io::block::SetAvailableMemoryProbe(m_previousProbe); }

    // Fills the pool to its size, counts `misses` misses, then offers one more block; returns
    // whether the pool grew.
    bool FillMissAndPut(uint64_t misses) {
        // Each 70000-byte block is within the limits and the pool is not yet full, so every Put
        // adds one and the loop ends.
        while (m_pool.GetFreeCount() < m_pool.GetPoolSize())
            m_pool.Put(Block(70000));
        // No 90000-byte block is ever offered, so each call on the full pool is exactly one miss.
        for (uint64_t i = 0; i < misses; ++i)
            m_pool.GetExact(90000);
        const uint64_t sizeBefore = m_pool.GetPoolSize();
        // Larger than the 70000-byte blocks, so it is kept in either case: beside them after
        // growth, or in place of one without it.
        m_pool.Put(Block(80000));
        return m_pool.GetPoolSize() != sizeBefore;
    }

    threads_testing::CManualTickClock m_clock{5000};
    // Built from m_clock and therefore declared after it: members are constructed in order and
    // destroyed in reverse.
    synch::CScopedTickClock m_scopedClock{m_clock};
    io::block::available_memory_probe_t m_previousProbe = nullptr;
    bufs_pool_t m_pool{4, 65536, 1 << 24};
};

TEST_F(BufsPoolGrowth, GrowsByHalfItsSizeAndRestartsItsCounters) {
    logging::log_capture_t log;
    // 8192 MiB would allow 63 more blocks and the bound 6, but half of the size 4 is the smallest,
    // so the pool goes to 6.
    EXPECT_TRUE(FillMissAndPut(4));
    EXPECT_EQ(m_pool.GetPoolSize(), 6u);
    EXPECT_EQ(m_pool.GetHits(), 0u);
    EXPECT_EQ(m_pool.GetMisses(), 0u);
    EXPECT_EQ(m_pool.GetFreeCount(), 5u);  // the offered block was kept beside the others
    EXPECT_EQ(
        iotest::LinesWith(
            log, "[dbg] Increasing buffer pool size from 4 to 6 (mem avail: 8192 MB, hits: 0, misses: 4)")
            .size(),
        1u);
}

TEST_F(BufsPoolGrowth, GrowthNeedsMissesAndFewHitsAndRoomUnderTheBound) {
    struct case_t {
        const char* name;
        uint64_t hits;
        uint64_t misses;
        uint32_t maxPoolSize;
        bool grows;
    };
    // The hit limit for 4 misses is 400. The bound of 4 in the last row equals the pool size and
    // stops growth before the misses are looked at.
    const case_t cases[] = {
        {"misses below the pool size", 0, 3, 10, false},
        {"misses at the pool size", 0, 4, 10, true},
        {"hits a hundredfold the misses", 400, 4, 10, false},
        {"hits just below", 399, 4, 10, true},
        {"at the bound", 0, 4, 4, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        bufs_pool_t pool(4, 65536, 1 << 24);
        pool.SetMaxPoolSize(c.maxPoolSize);
        // Hits first: a block taken and given back while the pool is not yet full.
        for (uint64_t i = 0; i < c.hits; ++i) {
            // The pool holds one block at most during this loop and gives it straight back, so
            // each round adds a hit and no miss.
            pool.Put(Block(70000));
            pool.Get(70000);
        }
        for (int i = 0; i < 4; ++i)
            pool.Put(Block(70000));
        for (uint64_t i = 0; i < c.misses; ++i)
            pool.GetExact(90000);
        // Confirms that the setup produced the intended hits, without which the growth result
        // would prove nothing.
        ASSERT_EQ(pool.GetHits(), c.hits);
        pool.Put(Block(80000));
        EXPECT_EQ(pool.GetPoolSize() > 4, c.grows);
        m_clock.Advance(1000);
    }
}

TEST_F(BufsPoolGrowth, NoSecondGrowthWithinASecond) {
    ASSERT_TRUE(FillMissAndPut(4));
    ASSERT_EQ(m_pool.GetPoolSize(), 6u);
    // The growth at tick 5000 set the next allowed time to 6000. At 5999 it is refused; one tick
    // later it is allowed.
    m_clock.Advance(999);
    EXPECT_FALSE(FillMissAndPut(6));
    m_clock.Advance(1);
    EXPECT_TRUE(FillMissAndPut(0));  // the misses are still counted
    // Half of 6 is 3, which fits under the bound of 10.
    EXPECT_EQ(m_pool.GetPoolSize(), 9u);
    m_clock.Advance(1000);
    EXPECT_TRUE(FillMissAndPut(9));
    // Half of 9 would be 4, but only one place is left under the bound.
    EXPECT_EQ(m_pool.GetPoolSize(), 10u);  // up to the bound, not by half
    m_clock.Advance(1000);
    EXPECT_FALSE(FillMissAndPut(10));
}

TEST_F(BufsPoolGrowth, TooLittleMemoryRefusesAndStillTakesTheSecond) {
    g_availableMb = 4095;  // below 4 GiB
    EXPECT_FALSE(FillMissAndPut(4));
    // The refusal comes after the first reading, so the second one in Grow is not reached.
    EXPECT_EQ(g_probeCalls.load(), 1);
    g_availableMb = 4097;
    EXPECT_FALSE(FillMissAndPut(0));  // within the second the memory test ran for
    // The pause is tested before memory, so an unchanged call count shows that the probe was not
    // asked.
    EXPECT_EQ(g_probeCalls.load(), 1);
    m_clock.Advance(1000);
    // A refused growth keeps the counters, so the 4 misses from the first call still suffice.
    EXPECT_TRUE(FillMissAndPut(0));
}

TEST_F(BufsPoolGrowth, WithoutAProbeThePoolNeverGrows) {
    io::block::SetAvailableMemoryProbe(nullptr);
    // The misses are sufficient, but a missing probe counts as 0 MiB available.
    EXPECT_FALSE(FillMissAndPut(4));
}

TEST(BufsPool, InstanceIsTheSingletonManagersPool) {
    const auto pool = bufs_pool_t::Instance();
    EXPECT_EQ(pool, bufs_pool_t::Instance());
    EXPECT_EQ(pool, util::CSingletonManager::GetSingleton<bufs_pool_t>());
    EXPECT_EQ(pool->GetPoolSize(), 17u);
}

TEST(BufsPool, InstanceAsksTheManagerAgainOnceItDroppedThePool) {
    // A weak pointer observes the pool without keeping it alive, which would defeat the check
    // after removal.
    boost::weak_ptr<bufs_pool_t> first = bufs_pool_t::Instance();
    util::CSingletonManager::RemoveSingleton<bufs_pool_t>();
    // Expiry shows that whatever Instance keeps between calls does not own the pool; the manager
    // held the last reference.
    EXPECT_TRUE(first.expired());
    const auto second = bufs_pool_t::Instance();
    EXPECT_TRUE(second);
    EXPECT_EQ(second, util::CSingletonManager::GetSingleton<bufs_pool_t>());
}

}  // namespace
