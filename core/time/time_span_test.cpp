#include "core/time/time_span.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/time/wall_clock.h"
#include "core/time/zoned_date_time.h"
#include "tests/support/failure_of.h"
#include "tests/support/scoped_time_zone.h"

namespace {

using testsupport::FailureOf;
using util::CTimeSpan;
using util::CZonedDateTime;

TEST(TimeSpanTest, SplitTruncatesTowardZero) {
    struct Case {
        int64_t seconds;
        std::vector<int64_t> split;       // days, hours, minutes, seconds
        std::vector<int64_t> splitHours;  // hours, minutes, seconds
        std::vector<int64_t> totals;      // minutes, hours, days
    };
    const Case cases[] = {
        {90061, {1, 1, 1, 1}, {25, 1, 1}, {1501, 25, 1}},
        {-90061, {-1, -1, -1, -1}, {-25, -1, -1}, {-1501, -25, -1}},
        {0, {0, 0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        {86399, {0, 23, 59, 59}, {23, 59, 59}, {1439, 23, 0}},
        {-59, {0, 0, 0, -59}, {0, 0, -59}, {0, 0, 0}},
        {-60, {0, 0, -1, 0}, {0, -1, 0}, {-1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        const CTimeSpan span(c.seconds);
        std::vector<int64_t> split(4);
        span.Split(split[0], split[1], split[2], split[3]);
        EXPECT_EQ(c.split, split);
        std::vector<int64_t> splitHours(3);
        span.SplitHours(splitHours[0], splitHours[1], splitHours[2]);
        EXPECT_EQ(c.splitHours, splitHours);
        EXPECT_EQ(c.totals,
                  (std::vector<int64_t>{span.GetTotalMinutes(), span.GetTotalHours(), span.GetTotalDays()}));
        EXPECT_EQ(c.seconds, span.GetTotalSeconds());
    }
}

TEST(TimeSpanTest, TextForms) {
    struct Case {
        int64_t seconds;
        const char* separator;
        const char* hms;
    };
    const Case cases[] = {
        {0, ":", "00:00:00"},
        {360000, ":", "100:00:00"},
        {3661, "", "010101"},
        {90061, ":", "25:01:01"},
        {59, " - ", "00 - 00 - 59"},
        {-3661, ":", "-1:-1:-1"},  // a negative part keeps its sign in its two places
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.hms, CTimeSpan(c.seconds).ToHmsString(c.separator)) << c.seconds;

    EXPECT_EQ("01:01:01", CTimeSpan(3661).ToString("%H:%M:%S"));
    EXPECT_EQ("01:01:01", CTimeSpan(90061).ToString("%H:%M:%S"));  // the day goes to the date fields
    EXPECT_EQ("1970-01-02", CTimeSpan(90061).ToString("%Y-%m-%d"));
    EXPECT_EQ("Failed convert TimeSpan to string using format [].",
              FailureOf([] { CTimeSpan(1).ToString(""); }));
}

TEST(TimeSpanTest, DifferenceCountsUnitBoundariesCrossed) {
    struct Case {
        int64_t a;
        int64_t b;
        int64_t unit;
        int64_t difference;
    };
    const Case cases[] = {
        {86399, 86400, 86400, -1},
        {0, 86399, 86400, 0},
        {86400 + 3600, 82800, 86400, 1},  // 01:00 of the next day and 23:00: one day apart
        {-1, 0, 86400, 0},                // each division truncates toward zero
        {7200, 0, 3600, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.difference, CTimeSpan::GetDifference(c.a, c.b, c.unit)) << c.a << " " << c.b;

    for (const int64_t unit : {int64_t{0}, int64_t{-86400}})
        EXPECT_EQ("CTimeSpan: Failed to count the time units between two times: the unit [" +
                      std::to_string(unit) + "] is not positive.",
                  FailureOf([&] { CTimeSpan::GetDifference(1, 2, unit); }));
}

TEST(TimeSpanTest, DifferenceOfDateTimesBringsLocalOperandsToUtcWithTheOffsetNow) {
    testsupport::ScopedTimeZone zone("Europe/Berlin");
    util::ScopedFixedWallClock clock(1721044800);                // July: UTC+2
    const CZonedDateTime utcNoon(int64_t{1704110400}, true);     // 2024-01-01 12:00 UTC
    const CZonedDateTime localNoon(int64_t{1704110400}, false);  // 12:00 local, 10:00 UTC by the offset now
    EXPECT_EQ(2, CTimeSpan::GetDifference(utcNoon, localNoon, 3600));
    EXPECT_EQ(-2, CTimeSpan::GetDifference(localNoon, utcNoon, 3600));
    EXPECT_EQ(0, CTimeSpan::GetDifference(localNoon, localNoon, 1));
    EXPECT_EQ(1, CTimeSpan::GetDifference(CZonedDateTime(int64_t{1704153600}, true), utcNoon, 86400));
    EXPECT_EQ("CTimeSpan: Failed to count the time units between two times: the unit [0] is not positive.",
              FailureOf([&] { CTimeSpan::GetDifference(utcNoon, utcNoon, 0); }));
}

TEST(TimeSpanTest, FactoriesConversionsAndComparison) {
    EXPECT_EQ(60, CTimeSpan::FromMinutes(1).GetTotalSeconds());
    EXPECT_EQ(-7200, CTimeSpan::FromHours(-2).GetTotalSeconds());
    EXPECT_EQ(172800, CTimeSpan::FromDays(2).GetTotalSeconds());
    const int64_t tooMany = std::numeric_limits<int64_t>::max() / 60 + 1;
    EXPECT_EQ("CTimeSpan: Failed to make a span of " + std::to_string(tooMany) +
                  " minutes: it does not fit 64-bit seconds.",
              FailureOf([&] { CTimeSpan::FromMinutes(tooMany); }));
    EXPECT_EQ("CTimeSpan: Failed to make a span of -106751991167301 days: it does not fit 64-bit seconds.",
              FailureOf([] { CTimeSpan::FromDays(-106751991167301); }));
    EXPECT_EQ(-106751991167300 * 86400, CTimeSpan::FromDays(-106751991167300).GetTotalSeconds());

    EXPECT_EQ(0, CTimeSpan(CZonedDateTime(true)).GetTotalSeconds());  // not valid: 0
    EXPECT_EQ(1704110400,
              CTimeSpan::FromDateTime(CZonedDateTime(int64_t{1704110400}, false)).GetTotalSeconds());
    const CZonedDateTime back = CTimeSpan::ToDateTime(CTimeSpan(86400));
    EXPECT_TRUE(back.IsLocal());
    EXPECT_EQ(86400, back.GetTime());

    EXPECT_TRUE(CTimeSpan(-1) < CTimeSpan(0));
    EXPECT_TRUE(CTimeSpan(5) >= CTimeSpan(5));
    EXPECT_FALSE(CTimeSpan(5) > CTimeSpan(5));
    EXPECT_TRUE(CTimeSpan(4) <= CTimeSpan(5));
}

}  // namespace
