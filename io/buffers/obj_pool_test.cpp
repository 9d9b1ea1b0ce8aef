#include "io/buffers/obj_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <boost/make_shared.hpp>
#include <memory>
#include <optional>
#include <vector>

#include "io/buffers/obj_pool_ex.h"
#include "io/buffers/pools_mngr.h"
#include "io/testing/failure_of.h"

namespace objpooltest {

// Counts its live instances and how often its pool took it back.
struct counted_t {
    static inline int live = 0;
    static inline int returned = 0;
    int value;
    explicit counted_t(int v) : value(v) { ++live; }
    ~counted_t() { --live; }
};

}  // namespace objpooltest

template <>
struct pool::obj_pool_traits<objpooltest::counted_t> {
    static void OnPut(objpooltest::counted_t&) noexcept { ++objpooltest::counted_t::returned; }
};

namespace objpooltest {
namespace {

using counted_pool_t = pool::CObjPool<counted_t>;
using counted_ptr_t = pool::CObjPoolPtr<counted_t>;

counted_ptr_t Take(const boost::shared_ptr<counted_pool_t>& pool, int value) {
    return counted_ptr_t::Acquire(
        pool, [&] { return std::make_unique<counted_t>(value); },
        [&](counted_t& reused) { reused.value = value; });
}

class ObjPool : public ::testing::Test {
protected:
    void SetUp() override {
        counted_t::live = 0;
        counted_t::returned = 0;
    }
};

TEST_F(ObjPool, SpareObjectsComeBackLastInFirstOut) {
    const auto pool = boost::make_shared<counted_pool_t>();
    std::array<counted_t*, 3> objects{};
    {
        counted_ptr_t a = Take(pool, 1), b = Take(pool, 2), c = Take(pool, 3);
        objects = {a.get(), b.get(), c.get()};
        a.reset();
        b.reset();
        c.reset();
    }
    EXPECT_EQ(pool->GetFreeCount(), 3u);
    const counted_ptr_t first = Take(pool, 10), second = Take(pool, 20), third = Take(pool, 30);
    EXPECT_EQ(first.get(), objects[2]);
    EXPECT_EQ(second.get(), objects[1]);
    EXPECT_EQ(third.get(), objects[0]);
    EXPECT_EQ(third->value, 30);  // re-initialised for its new use
    EXPECT_EQ(counted_t::live, 3);
}

TEST_F(ObjPool, AThirteenthObjectIsDestroyed) {
    const auto pool = boost::make_shared<counted_pool_t>();
    {
        std::vector<counted_ptr_t> held;
        for (int i = 0; i < 13; ++i)
            held.push_back(Take(pool, i));
        EXPECT_EQ(counted_t::live, 13);
    }
    EXPECT_EQ(pool->GetFreeCount(), 12u);
    EXPECT_EQ(counted_t::live, 12);
    EXPECT_EQ(counted_t::returned, 13);
}

TEST_F(ObjPool, AnEmptyPoolHasNothingToGive) {
    counted_pool_t pool;
    counted_t* object = nullptr;
    int32_t* counter = nullptr;
    EXPECT_FALSE(pool.TryGet(object, counter));
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(counter, nullptr);
    pool.Put(nullptr, nullptr);
    EXPECT_EQ(pool.GetFreeCount(), 0u);
}

TEST_F(ObjPool, ThreeCopiesReleasedInAnyOrderGiveTheObjectBackOnce) {
    std::array<int, 3> order = {0, 1, 2};
    do {
        SCOPED_TRACE(::testing::PrintToString(order));
        counted_t::returned = 0;
        const auto pool = boost::make_shared<counted_pool_t>();
        std::array<std::optional<counted_ptr_t>, 3> pointers;
        pointers[0] = Take(pool, 1);
        pointers[1] = *pointers[0];
        pointers[2] = *pointers[1];
        for (int index : order) {
            EXPECT_EQ(pool->GetFreeCount(), 0u);
            pointers[static_cast<size_t>(index)].reset();
        }
        EXPECT_EQ(counted_t::returned, 1);
        EXPECT_EQ(pool->GetFreeCount(), 1u);
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(ObjPool, DestroyingThePoolDestroysWhatItStores) {
    {
        const auto pool = boost::make_shared<counted_pool_t>();
        for (int i = 0; i < 5; ++i)
            Take(pool, i);  // each given back at once: the same object again and again
        std::vector<counted_ptr_t> held;
        for (int i = 0; i < 12; ++i)
            held.push_back(Take(pool, i));
        held.clear();
        EXPECT_EQ(counted_t::live, 12);
    }
    EXPECT_EQ(counted_t::live, 0);
}

TEST_F(ObjPool, APointerKeepsItsPoolAlive) {
    counted_ptr_t held;
    {
        const auto pool = boost::make_shared<counted_pool_t>();
        held = Take(pool, 5);
    }
    EXPECT_EQ(held->value, 5);
    held.reset();  // comes back to a pool that nobody else holds, and goes with it
    EXPECT_EQ(counted_t::live, 0);
    EXPECT_EQ(iotest::FailureOf([&] { (void)*held; }), "nullptr");
}

TEST_F(ObjPool, AFailedReuseGivesTheObjectBack) {
    const auto pool = boost::make_shared<counted_pool_t>();
    Take(pool, 1);
    EXPECT_EQ(iotest::FailureOf([&] {
                  counted_ptr_t::Acquire(
                      pool, [] { return std::make_unique<counted_t>(0); },
                      [](counted_t&) { throw std::runtime_error("reuse fails"); });
              }),
              "reuse fails");
    EXPECT_EQ(pool->GetFreeCount(), 1u);
    EXPECT_EQ(counted_t::live, 1);
}

// Objects of the record pool; only the record memory is reused.
struct record_object_t {
    static inline int live = 0;
    int value;
    explicit record_object_t(int v) : value(v) {
        if (v < 0) throw std::runtime_error("negative");
        ++live;
    }
    ~record_object_t() { --live; }
};

using record_pool_t = pool::TObjPoolEx<record_object_t>;
using record_ptr_t = pool::TObjPoolExPtr<record_object_t>;
using record_const_ptr_t = pool::TObjPoolExConstPtr<record_object_t>;

TEST(ObjPoolEx, TheLastPointerDestroysTheObjectAndKeepsTheRecord) {
    record_object_t::live = 0;
    const auto pool = boost::make_shared<record_pool_t>();
    record_ptr_t first = record_ptr_t::Make(pool, 7);
    const auto* record = first.GetRecord();
    {
        const record_const_ptr_t reader(first);
        record_ptr_t copy = first;
        EXPECT_EQ(first.GetUseCount(), 3u);
        EXPECT_EQ(reader->value, 7);
        first.reset();
        EXPECT_EQ(record_object_t::live, 1);
    }
    EXPECT_EQ(record_object_t::live, 0);
    EXPECT_EQ(pool->GetFreeCount(), 1u);
    const record_ptr_t again = record_ptr_t::Make(pool, 8);
    EXPECT_EQ(again.GetRecord(), record);
    EXPECT_EQ(again->value, 8);
    EXPECT_EQ(pool->GetFreeCount(), 0u);
}

TEST(ObjPoolEx, AFailedConstructionGivesTheRecordBack) {
    record_object_t::live = 0;
    const auto pool = boost::make_shared<record_pool_t>();
    EXPECT_EQ(iotest::FailureOf([&] { record_ptr_t::Make(pool, -1); }), "negative");
    EXPECT_EQ(pool->GetFreeCount(), 1u);
    EXPECT_EQ(record_ptr_t::Make(pool, 1)->value, 1);
}

TEST(ObjPoolEx, AtMostTwelveRecordsAreKept) {
    record_object_t::live = 0;
    const auto pool = boost::make_shared<record_pool_t>();
    {
        std::vector<record_ptr_t> held;
        for (int i = 0; i < 13; ++i)
            held.push_back(record_ptr_t::Make(pool, i));
    }
    EXPECT_EQ(pool->GetFreeCount(), 12u);
    EXPECT_EQ(record_object_t::live, 0);
}

TEST(ObjPoolEx, AnEmptyRecordRefusesToBeCountedAgain) {
    const auto pool = boost::make_shared<record_pool_t>();
    record_ptr_t owner = record_ptr_t::Make(pool, 1);
    // A second pointer that took over a reference the record never counted.
    record_ptr_t stray = record_ptr_t::Adopt(owner.GetRecord(), pool);
    owner.reset();  // the count reaches 0: the record is back in the pool, empty
    EXPECT_EQ(iotest::FailureOf([&] { record_ptr_t copy(stray); }), "Increment failed: Pool record is empty");
    EXPECT_EQ(iotest::FailureOf([&] { (void)stray->value; }), "nullptr");
    EXPECT_EQ(iotest::FailureOf([&] { stray.reset(); }), "Decrement failed: Pool record is empty");
    EXPECT_FALSE(stray);
    EXPECT_EQ(pool->GetFreeCount(), 1u);
}

TEST(ObjPoolEx, EmptyPointersDereferenceToAFailure) {
    const record_ptr_t empty;
    const record_const_ptr_t emptyConst;
    EXPECT_EQ(iotest::FailureOf([&] { (void)*empty; }), "nullptr");
    EXPECT_EQ(iotest::FailureOf([&] { (void)emptyConst->value; }), "nullptr");
    EXPECT_EQ(empty.get(), nullptr);
    const record_ptr_t copy(empty);
    EXPECT_FALSE(copy);
}

TEST(PoolsMngr, TheManagerIsOneProcessWideObject) {
    const auto manager = pool::CPoolsMngr::Instance();
    EXPECT_EQ(pool::CPoolsMngr::GetInstancePtr(), manager.get());
    EXPECT_EQ(pool::CPoolsMngr::Instance(), manager);
    EXPECT_TRUE(manager->GetContentBufPool());
    EXPECT_TRUE(manager->GetDigestPool());
}

TEST(PoolsMngr, APoolOutlivesResetWhileItsPointersLive) {
    pool::CPoolsMngr manager;
    const auto digests = manager.GetDigestPool();
    auto digest = pool::CObjPoolPtr<digest::digest_t>::Acquire(
        digests, [] { return std::make_unique<digest::digest_t>(16, digest::kDigestMd5); },
        [](digest::digest_t& d) { d = digest::digest_t(16, digest::kDigestMd5); });
    manager.Reset();
    EXPECT_FALSE(manager.GetDigestPool());
    EXPECT_FALSE(manager.GetContentBufPool());
    EXPECT_EQ(digest->GetSize(), 16u);
    digest.reset();
    EXPECT_EQ(digests->GetFreeCount(), 1u);
}

}  // namespace
}  // namespace objpooltest
