#include "appliances/ddboost/fs/connection_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "appliances/ddboost/testing/context_env.h"
#include "appliances/ddboost/testing/log_tails.h"
#include "core/exc/internal_error.h"
#include "logging/log_capture.h"
#include "threads/synch/timing.h"

namespace fslib::ddboostfs {
namespace {

using ddboost::testing::LogTails;

// A clock whose sleeps only count and yield, so a waiting GetConnection spins in its 1000 ms
// steps while the test watches how many it has made.
class counting_clock_t : public synch::ITickClock {
public:
    // Time stands still; the waits under test depend on Sleep and not on elapsed ticks.
    uint32_t GetTickCountMs() override { return 0; }
    void Sleep(int32_t milliseconds) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lastMs = milliseconds;
            ++m_sleeps;
        }
        // Notified after the inner block has released the mutex, so the woken test thread can take
        // it at once.
        m_changed.notify_all();
        std::this_thread::yield();
    }
    void WaitForSleeps(uint32_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The count is cumulative and tested under the mutex, so sleeps made before this call are
        // included and no wakeup can be missed.
        m_changed.wait(lock, [&] { return m_sleeps >= count; });
    }
    int32_t LastMs() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lastMs;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    uint32_t m_sleeps = 0;
    int32_t m_lastMs = 0;
};

// The stand-in appliance with three units, each reached by a user of its own, so each has a key
// of its own.
struct cache_env_t {
    // The tests use su1 without any setup here. su9 gets no credentials, which the failure test
    // relies on.
    cache_env_t() {
        env.standIn.add_account("dd01", "second", "pw2", 0);
        env.standIn.add_account("dd01", "third", "pw3", 0);
        env.standIn.add_unit("dd01", "su2", 1000, 400, 600, 800);
        env.standIn.add_unit("dd01", "su3", 1000, 400, 600, 800);
        env.context->SetCredentials(L"dd01", L"su2", L"second", L"pw2");
        env.context->SetCredentials(L"dd01", L"su3", L"third", L"pw3");
    }
    std::string Key(const std::wstring& unit) { return env.context->GetCacheKey(L"dd01", unit); }

    ddboost::testing::context_env_t env;
    counting_clock_t clock;
    // Declared after the clock it refers to: members are destroyed in reverse order, so the scoped
    // clock ends while the counting clock still exists.
    synch::CScopedTickClock scopedClock{clock};
};

TEST(DDBoostConnectionCache, UsageFlagRefusesASecondSetAndAClearReset) {
    CDDBoostConnectionUsageFlag flag;
    EXPECT_FALSE(flag.IsSet());
    flag.Set();
    EXPECT_TRUE(flag.IsSet());
    try {
        flag.Set();
        FAIL();
    } catch (const exc::COrselInternalError& e) {
        EXPECT_NE(std::string(e.what()).find("DDboost connection usage flag was already set."),
                  std::string::npos);
    }
    // The refused Set has not disturbed the flag, so the first user's mark survives.
    EXPECT_TRUE(flag.IsSet());
    flag.Reset();
    try {
        flag.Reset();
        FAIL();
    } catch (const exc::COrselInternalError& e) {
        EXPECT_NE(std::string(e.what()).find("Failed to set DDboost connection usage flag."),
                  std::string::npos);
    }
    EXPECT_FALSE(flag.IsSet());

    // A tracker finding its flag already clear logs and never throws; one made on a set flag
    // does not exist.
    logging::log_capture_t capture;
    {
        auto shared = boost::make_shared<CDDBoostConnectionUsageFlag>();
        CDDBoostConnectionTracker tracker(guid::guid_t(), shared);
        // The failed constructor runs no destructor, so the flag is still set and the manual Reset
        // below succeeds. The first tracker then finds it clear and writes the single log line
        // expected.
        EXPECT_THROW(CDDBoostConnectionTracker(guid::guid_t(), shared), exc::COrselInternalError);
        shared->Reset();
    }
    EXPECT_EQ(LogTails(capture, "~CDDBoostConnectionTracker").size(), 1u);
    EXPECT_THROW(CDDBoostConnectionTracker(guid::guid_t(), nullptr), exc::COrselInternalError);
}

TEST(DDBoostConnectionCache, MaximumZeroStoresNothing) {
    cache_env_t f;
    logging::log_capture_t capture;
    CDDBoostConnectionCache cache(0);
    EXPECT_EQ(LogTails(capture, "DDBoost connection cache pool was created.").at(0),
              "DDBoost connection cache pool was created. Maximum connections in the pool: [0]");
    // Both trackers are held together, which shows that maximum 0 means no limit and no waiting,
    // not a pool with no room.
    const auto a = cache.GetConnection(L"dd01", L"su1");
    const auto b = cache.GetConnection(L"dd01", L"su1");
    EXPECT_TRUE(a->GetConnectionId().IsNull());
    EXPECT_TRUE(b->GetConnectionId().IsNull());
    EXPECT_TRUE(cache.GetEntryKeys().empty());
}

TEST(DDBoostConnectionCache, ReusesAnIdleEntryOfTheKeyAndGrowsForBusyOnes) {
    cache_env_t f;
    CDDBoostConnectionCache cache(2);
    guid::guid_t firstId;
    {
        const auto a = cache.GetConnection(L"dd01", L"su1");
        // The first entry has the right key but is busy, so the scan skips it; 1 entry is below
        // the maximum of 2 and a second one with the same key is added.
        const auto b = cache.GetConnection(L"dd01", L"su1");
        // Copied into a variable of the outer scope, because the tracker that owns the id ends
        // with this block.
        firstId = a->GetConnectionId();
        EXPECT_FALSE(firstId.IsNull());
        EXPECT_NE(firstId, b->GetConnectionId());
        EXPECT_EQ(cache.GetEntryKeys(), (std::vector<std::string>{f.Key(L"su1"), f.Key(L"su1")}));
    }
    // Both idle now: the first idle hit in list order wins and nothing grows.
    const auto again = cache.GetConnection(L"dd01", L"su1");
    EXPECT_EQ(again->GetConnectionId(), firstId);
    EXPECT_EQ(cache.GetEntryKeys().size(), 2u);
}

TEST(DDBoostConnectionCache, AFullListOfIdleEntriesReplacesTheOneWhoseIdSortsFirst) {
    cache_env_t f;
    CDDBoostConnectionCache cache(2);
    guid::guid_t id1, id2;
    {
        const auto a = cache.GetConnection(L"dd01", L"su1");
        const auto b = cache.GetConnection(L"dd01", L"su2");
        id1 = a->GetConnectionId();
        id2 = b->GetConnectionId();
    }
    // Both entries are idle but have other keys, and 2 is not below 2, so one of them has to be
    // replaced.
    const auto c = cache.GetConnection(L"dd01", L"su3");
    EXPECT_NE(c->GetConnectionId(), id1);
    EXPECT_NE(c->GetConnectionId(), id2);
    // The test does not fix the ids, so it works out the expected victim. If id1 sorts first, su3
    // takes position 0 and the keys read su3, su2; otherwise they read su1, su3.
    const bool firstSortsFirst = id1 < id2;
    EXPECT_EQ(cache.GetEntryKeys(), firstSortsFirst
                                        ? (std::vector<std::string>{f.Key(L"su3"), f.Key(L"su2")})
                                        : (std::vector<std::string>{f.Key(L"su1"), f.Key(L"su3")}));
}

TEST(DDBoostConnectionCache, ABusyFullListWaitsUntilATrackerEnds) {
    struct case_t {
        const wchar_t* unit;
        bool reuses;
    };
    // The same wait ends in two ways: asking for su1 finds the freed entry by its key and keeps
    // the id, while asking for su2 replaces it and gets a new id.
    for (const case_t c : {case_t{L"su1", true}, case_t{L"su2", false}}) {
        SCOPED_TRACE(c.reuses);
        cache_env_t f;
        CDDBoostConnectionCache cache(1);
        auto first = cache.GetConnection(L"dd01", L"su1");
        const guid::guid_t firstId = first->GetConnectionId();
        boost::shared_ptr<CDDBoostConnectionTracker> second;
        std::thread waiter([&] { second = cache.GetConnection(L"dd01", c.unit); });
        // A second sleep means the waiter has rescanned the list after its first one and still
        // found the entry busy.
        f.clock.WaitForSleeps(2);
        EXPECT_EQ(f.clock.LastMs(), 1000);
        // Clears the flag without the cache's mutex, which the waiter is holding; otherwise
        // neither thread could go on.
        first.reset();
        // The join comes before second is read, since the waiter thread writes it.
        waiter.join();
        EXPECT_EQ(second->GetConnectionId() == firstId, c.reuses);
        EXPECT_EQ(cache.GetEntryKeys(), std::vector<std::string>{f.Key(c.unit)});
    }
}

TEST(DDBoostConnectionCache, ACheckInProgressCountsAsAnEntry) {
    cache_env_t f;
    CDDBoostConnectionCache cache(1);
    f.env.standIn.block("ddp_connect_with_user_pwd");
    std::thread check([&] { cache.CheckConnection(L"dd01", L"backup", L"secret-pw", 0); });
    // The check counts its slot before it reaches the blocked call, so from here the pool of 1 is
    // full although its list is empty.
    f.env.standIn.wait_blocked("ddp_connect_with_user_pwd", 1);
    // No room and no candidate: the caller waits until the check ends.
    boost::shared_ptr<CDDBoostConnectionTracker> tracker;
    std::thread waiter([&] { tracker = cache.GetConnection(L"dd01", L"su1"); });
    f.clock.WaitForSleeps(2);
    // Once the check ends, 0 entries plus 0 checks is below 1, and the waiter can add its entry.
    f.env.standIn.release("ddp_connect_with_user_pwd");
    check.join();
    waiter.join();
    EXPECT_EQ(cache.GetEntryKeys().size(), 1u);

    // A full list: a check first removes an idle entry; a failed check gives its slot back.
    tracker.reset();
    try {
        cache.CheckConnection(L"dd01", L"backup", L"wrong", 0);
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("Failed to check ddboost connection. Storage: [dd01]"),
                  std::string::npos);
        // The rejected password must not show up in the error text.
        EXPECT_EQ(std::string(e.what()).find("wrong"), std::string::npos);
    }
    EXPECT_TRUE(cache.GetEntryKeys().empty());
    // Returns only if the failed check lowered the count: otherwise 0 + 1 would not be below 1,
    // and with no idle entry the call would keep waiting. The unused tracker ends at once, but its
    // entry stays listed.
    cache.GetConnection(L"dd01", L"su2");
    EXPECT_EQ(cache.GetEntryKeys(), std::vector<std::string>{f.Key(L"su2")});
}

TEST(DDBoostConnectionCache, ATrackerOutlivingResetClearsItsOwnFlag) {
    cache_env_t f;
    logging::log_capture_t capture;
    // Held by pointer so that the cache can be destroyed while the tracker is still alive.
    auto cache = std::make_unique<CDDBoostConnectionCache>(2);
    auto tracker = cache->GetConnection(L"dd01", L"su1");
    cache->Reset();
    EXPECT_EQ(LogTails(capture, "Resetting ddboost connection cache").size(), 1u);
    EXPECT_TRUE(cache->GetEntryKeys().empty());
    cache.reset();
    tracker.reset();
    // The tracker's share kept the flag alive and set, so its Reset succeeded and nothing was
    // logged.
    EXPECT_TRUE(LogTails(capture, "~CDDBoostConnectionTracker").empty());
}

TEST(DDBoostConnectionCache, AFailureNamesStorageAndUnitAndStoresNothing) {
    cache_env_t f;
    CDDBoostConnectionCache cache(2);
    try {
        cache.GetConnection(L"dd01", L"su9");
        FAIL();
    } catch (const std::exception& e) {
        const std::string text = e.what();
        EXPECT_NE(
            text.find(
                "Failed to get ddboost connection from the connection cache. Storage: [dd01], Unit: [su9]"),
            std::string::npos);
        // The text carries both the cache's own message and the underlying cause.
        EXPECT_NE(text.find("Credentials for storage unit su9 on storage dd01 was not found."),
                  std::string::npos);
    }
    // The key lookup and the making of the connection both precede storing an entry, so a failure
    // in either leaves the list empty.
    EXPECT_TRUE(cache.GetEntryKeys().empty());
}

}  // namespace
}  // namespace fslib::ddboostfs
