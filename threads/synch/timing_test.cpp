#include "threads/synch/timing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <memory>
#include <thread>
#include <vector>

#include "threads/events/manual_reset_event.h"
#include "threads/testing/await.h"
#include "threads/testing/manual_tick_clock.h"

namespace {

TEST(TickClockTest, AnInstalledClockServesTicksAndSleepsUntilItsScopeEnds) {
    threads_testing::CManualTickClock clock(4294967000u);
    {
        synch::CScopedTickClock scoped(clock);
        EXPECT_EQ(synch::GetTickCountMs(), 4294967000u);
        synch::Sleep(2000);  // returns at once and wraps the 32-bit tick
        synch::Sleep(0);
        EXPECT_EQ(synch::GetTickCountMs(), 1704u);
    }
    EXPECT_EQ(clock.Sleeps(), (std::vector<int32_t>{2000, 0}));
    EXPECT_EQ(synch::SetTickClock(nullptr), nullptr);  // the real clock is back
}

using event_ptr_t = boost::shared_ptr<posix::posix_manual_reset_event_t>;

// A sleep that its event ends: on the real clock the event cuts it short; a clock of a test that
// knows nothing of events sleeps its whole time, then says whether the event was set.
TEST(TickClockTest, ASleepUnlessSetEndsWithItsEvent) {
    struct case_t {
        const char* name;
        bool manualClock;
        int32_t milliseconds;
        bool setBefore;
        bool setDuring;
        bool woken;
        std::vector<int32_t> recorded;  // the manual clock's sleeps
    };
    const case_t cases[] = {
        {"real clock, set before", false, 600000, true, false, true, {}},
        {"real clock, set while it sleeps", false, 600000, false, true, true, {}},
        {"real clock, no time and not set", false, 0, false, false, false, {}},
        {"manual clock, not set", true, 2000, false, false, false, {2000}},
        {"manual clock, set before", true, 2000, true, false, true, {}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        threads_testing::CManualTickClock clock;
        std::unique_ptr<synch::CScopedTickClock> scoped;
        if (c.manualClock) scoped = std::make_unique<synch::CScopedTickClock>(clock);
        const event_ptr_t wake = boost::make_shared<posix::posix_manual_reset_event_t>(c.setBefore);
        const auto woken = std::make_shared<std::atomic<int>>(-1);
        std::thread sleeper([=] { *woken = synch::SleepUnlessSet(c.milliseconds, wake) ? 1 : 0; });
        if (c.setDuring) wake->Set();
        // A sleep that the event did not end is left to run out on its own.
        const bool returned = threads_testing::Await([&] { return *woken >= 0; });
        if (returned)
            sleeper.join();
        else
            sleeper.detach();
        ASSERT_TRUE(returned);
        EXPECT_EQ(*woken == 1, c.woken);
        EXPECT_EQ(clock.Sleeps(), c.recorded);
    }
}

}  // namespace
