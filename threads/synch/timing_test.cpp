#include "threads/synch/timing.h"

#include <gtest/gtest.h>

#include <vector>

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

}  // namespace
