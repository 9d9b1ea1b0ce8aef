/*
 * Drives the counter with hand-picked microsecond times through the explicit-time calls, so each
 * busy share can be worked out exactly and no test has to wait. Since a stop is accounted only at
 * the next start, a test makes one more start before it checks the sums of a stopped period.
 * Stamps affect only the idle check, not the sums.
 */
#include "threads/workload/time_ratio_counter.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace {

using boost::posix_time::seconds;
using workload::CTimeRatioCounter;

const workload::utc_stamp_t kStamp(boost::gregorian::date(2024, 5, 1), seconds(0));
constexpr int64_t kT0 = 1'700'000'000'000'000;  // microseconds since the epoch

TEST(TimeRatioCounter, RatioIsTheBusyShareOfFinishedPeriods) {
    CTimeRatioCounter c(boost::none, kStamp);
    c.StartAt(kT0);
    c.StopAt(kStamp, 0, kT0 + 30'000);
    EXPECT_EQ(c.GetRatio(), 0);  // accounted only at the next start
    c.StartAt(kT0 + 100'000);
    EXPECT_EQ(c.GetRatio(), 30);
    EXPECT_EQ(c.GetBusyTotal(), 30'000);
    EXPECT_EQ(c.GetElapsedTotal(), 100'000);
}

TEST(TimeRatioCounter, StateTable) {
    CTimeRatioCounter c(boost::none, kStamp);
    c.StartAt(kT0);
    c.StartAt(kT0 + 5);  // running: nothing changes
    EXPECT_EQ(c.GetState(), CTimeRatioCounter::stateRunning);
    c.StopAt(kStamp, 0, kT0 + 10);
    c.StopAt(kStamp + seconds(1), 0, kT0 + 50);  // stopped: only the stamp
    // The start at +5 and the stop at +50 moved nothing, so busy is 10 and idle is 90; had the
    // second stop counted, busy would be 50.
    c.StartAt(kT0 + 100);
    EXPECT_EQ(c.GetBusyTotal(), 10);
    EXPECT_EQ(c.GetElapsedTotal(), 100);
}

TEST(TimeRatioCounter, ZeroLengthPeriodSetsRatioToZeroAndKeepsTotals) {
    CTimeRatioCounter c(boost::none, kStamp);
    c.StartAt(kT0);
    c.StopAt(kStamp, 0, kT0 + 50);
    c.StartAt(kT0 + 100);
    ASSERT_EQ(c.GetRatio(), 50);
    c.StopAt(kStamp, 0, kT0 + 100);
    // Start, stop and this start share one time, so the period is 0 long: the ratio drops from 50
    // to 0 while the sums stay at 50 of 100.
    c.StartAt(kT0 + 100);
    EXPECT_EQ(c.GetRatio(), 0);
    EXPECT_EQ(c.GetBusyTotal(), 50);
    EXPECT_EQ(c.GetElapsedTotal(), 100);
}

TEST(TimeRatioCounter, AmountEntersAtTheNextStart) {
    // Reads of 4096 and 0 bytes, then a third start: 4096 in total.
    CTimeRatioCounter c(boost::none, kStamp);
    c.StartAt(kT0);
    c.StopAt(kStamp, 4096, kT0 + 1);
    c.StartAt(kT0 + 2);
    // The start before took the 4096 into the total and cleared the waiting amount, so the last
    // start cannot add it twice.
    c.StopAt(kStamp, 0, kT0 + 3);
    EXPECT_EQ(c.GetAmountTotal(), 4096u);
    c.StartAt(kT0 + 4);
    EXPECT_EQ(c.GetAmountTotal(), 4096u);

    // Start, stop 100, start, pause, resume, stop without amount, start: 100.
    CTimeRatioCounter d(boost::none, kStamp);
    d.StartAt(kT0);
    d.StopAt(kStamp, 100, kT0 + 1);
    d.StartAt(kT0 + 2);
    // A pause carries no amount; the 100 was taken up at +2, so the later starts add 0.
    d.PauseAt(kStamp, kT0 + 3);
    d.StartAt(kT0 + 4);
    d.StopAt(kStamp, 0, kT0 + 5);
    d.StartAt(kT0 + 6);
    EXPECT_EQ(d.GetAmountTotal(), 100u);
}

TEST(TimeRatioCounter, TakeTotalsEmptiesTheTotalsButNotTheRatio) {
    CTimeRatioCounter c(boost::none, kStamp);
    c.StartAt(kT0);
    c.StopAt(kStamp, 7, kT0 + 25);
    c.StartAt(kT0 + 100);
    int64_t busy = -1;
    uint64_t amount = 0;
    c.TakeTotals(busy, amount);
    EXPECT_EQ(busy, 25);
    EXPECT_EQ(amount, 7u);
    c.TakeTotals(busy, amount);
    EXPECT_EQ(busy, 0);
    EXPECT_EQ(amount, 0u);
    EXPECT_EQ(c.GetRatio(), 25);
}

TEST(TimeRatioCounter, RatioIsTruncated) {
    CTimeRatioCounter c(boost::none, kStamp);
    c.StartAt(kT0);
    c.StopAt(kStamp, 0, kT0 + 999);
    c.StartAt(kT0 + 1000);  // 99.9 %
    EXPECT_EQ(c.GetRatio(), 99);
}

TEST(TimeRatioCounter, CheckpointAccountsWithoutLeavingRunning) {
    CTimeRatioCounter c(boost::none, kStamp);
    c.StartAt(kT0);
    c.CheckpointAt(kStamp, kT0 + 40);
    EXPECT_EQ(c.GetState(), CTimeRatioCounter::stateRunning);
    EXPECT_EQ(c.GetBusyTotal(), 40);
    // The checkpoint passes 40 busy and -40 other; the negative part is clamped to 0, leaving 40
    // of 40.
    EXPECT_EQ(c.GetRatio(), 100);
}

TEST(TimeRatioCounter, NeverStartedCounterCountsNoBusyTime) {
    CTimeRatioCounter c(boost::none, kStamp);
    c.StopAt(kStamp, 0, kT0);
    // The stop found no start time, so the 10 microseconds up to here are left out. The next pair
    // gives 10 busy of 30, or 33.3 %, cut to 33.
    c.StartAt(kT0 + 10);
    EXPECT_EQ(c.GetBusyTotal(), 0);
    EXPECT_EQ(c.GetElapsedTotal(), 0);
    c.StopAt(kStamp, 0, kT0 + 20);
    c.StartAt(kT0 + 40);
    EXPECT_EQ(c.GetBusyTotal(), 10);
    EXPECT_EQ(c.GetRatio(), 33);
}

TEST(TimeRatioCounter, IsIdle) {
    const auto stopped = kStamp;
    CTimeRatioCounter c(boost::none, kStamp);
    c.StopAt(stopped, 0, kT0);
    struct Case {
        boost::posix_time::time_duration after;
        bool idle;
    } cases[] = {{seconds(119), false}, {seconds(120), false}, {seconds(121), true}, {seconds(-1), true}};
    // At 120 s the strict comparison still says no; a check stamped 1 s before the stop counts as
    // idle.
    for (const auto& tc : cases)
        EXPECT_EQ(c.IsIdle(stopped + tc.after, 120), tc.idle) << tc.after.total_seconds();
}

}  // namespace
