#include "core/time/stopwatch.h"

#include <gtest/gtest.h>

namespace {

timespec g_monotonicNow{};
timespec TestMonotonicClock() {
    return g_monotonicNow;
}

// Installs the test clock for one test case and puts the previous one back.
class StopwatchTest : public ::testing::Test {
protected:
    void SetUp() override { m_previous = util::SetStopwatchClock(&TestMonotonicClock); }
    void TearDown() override { util::SetStopwatchClock(m_previous); }

private:
    util::MonotonicClockFn m_previous = nullptr;
};

TEST_F(StopwatchTest, ElapsedTimeComesFromOneMonotonicReadingEach) {
    g_monotonicNow = {100, 500000000};
    util::CStopwatch stopwatch;
    EXPECT_EQ(0u, stopwatch.GetElapsedSeconds());
    EXPECT_EQ(0u, stopwatch.GetElapsedMicroseconds());

    g_monotonicNow = {102, 499000999};  // 1999 ms and a little later
    EXPECT_EQ(1u, stopwatch.GetElapsedSeconds());
    EXPECT_EQ(1999u, stopwatch.GetElapsedMilliseconds());
    EXPECT_EQ(1999000u, stopwatch.GetElapsedMicroseconds());

    g_monotonicNow = {102, 500000000};
    EXPECT_EQ(2u, stopwatch.GetElapsedSeconds());

    stopwatch.Start();
    EXPECT_EQ(0u, stopwatch.GetElapsedMilliseconds());
    g_monotonicNow = {102, 500001000};
    EXPECT_EQ(1u, stopwatch.GetElapsedMicroseconds());
    EXPECT_EQ(0u, stopwatch.GetElapsedMilliseconds());
}

}  // namespace
