/*
 * Checks the calendar conversions on known instants, at the edges of their range and on times the
 * C library refuses. Each failure style is tested for its own signal: false, an empty pointer, or
 * an exception with its exact text. Tests that depend on the zone or the current time pin them
 * with scoped objects, so the results do not vary with the machine or the day.
 */
#include "core/time/calendar.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <string>

#include "core/exc/errno_exc.h"
#include "core/exc/runtime_exc.h"
#include "core/time/wall_clock.h"
#include "tests/support/scoped_time_zone.h"

namespace {

using testsupport::ScopedTimeZone;

// Far beyond the years an int can hold: every C library conversion refuses it.
constexpr std::time_t kHuge = std::time_t{1} << 62;

// Takes the year and month as people write them and shifts them to the std::tm convention.
// Out-of-range values pass through unchanged, which lets a test hand timegm something to
// normalise.
std::tm Fields(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    return fields;
}

TEST(CalendarTest, TryGmTimeFillsTheEpochAndRefusesYearsBeyondInt) {
    std::tm fields;
    ASSERT_TRUE(util::TryGmTime(0, fields));
    EXPECT_EQ(70, fields.tm_year);
    EXPECT_EQ(0, fields.tm_mon);
    EXPECT_EQ(1, fields.tm_mday);
    // Weekdays count from Sunday as 0, and 1970-01-01 was a Thursday.
    EXPECT_EQ(4, fields.tm_wday);
    EXPECT_EQ(0, fields.tm_hour + fields.tm_min + fields.tm_sec);

    EXPECT_FALSE(util::TryGmTime(kHuge, fields));
    EXPECT_FALSE(util::TryLocalTime(kHuge, fields));
}

TEST(CalendarTest, OneSecondBeforeTheEpochIsAValidResultNotAFailure) {
    std::tm fields = Fields(1969, 12, 31, 23, 59, 59);
    EXPECT_EQ(-1, util::TimeGm(fields));
    // timegm may rewrite the fields it is given, so the second call starts from fresh ones.
    fields = Fields(1969, 12, 31, 23, 59, 59);
    // Plays an error left over from earlier work: it must neither make the valid -1 look like a
    // failure nor get lost.
    errno = EINTR;
    EXPECT_EQ(-1, util::TimeGmChecked(fields));
    EXPECT_EQ(EINTR, errno) << "the caller's errno survives the check";
}

TEST(CalendarTest, TimeGmCheckedFailsOnARealOverflowAndKeepsErrno) {
    std::tm fields = Fields(2000, 1, 1);
    // INT_MAX months alone carry about 179 million years into a year already at INT_MAX, so the
    // normalised year cannot fit into tm_year and timegm has to report an error.
    fields.tm_year = INT_MAX;
    fields.tm_mon = INT_MAX;
    fields.tm_mday = INT_MAX;
    fields.tm_hour = INT_MAX;
    errno = EINTR;
    try {
        util::TimeGmChecked(fields);
        FAIL() << "no failure";
    } catch (const exc::runtime_exc_t& e) {
        EXPECT_STREQ("Failed to convert calendar time to Unix time.", e.what());
    }
    // The throwing path has to restore errno just as the returning one does.
    EXPECT_EQ(EINTR, errno);
}

TEST(CalendarTest, TimeGmNormalisesFieldsInPlace) {
    std::tm fields = Fields(2024, 2, 30);
    // 2024 is a leap year, so February 30 is one day past the 29th and becomes March 1, which is
    // tm_mon 2.
    EXPECT_EQ(1709251200, util::TimeGm(fields));  // 2024-03-01 00:00:00 UTC
    EXPECT_EQ(2, fields.tm_mon);
    EXPECT_EQ(1, fields.tm_mday);
}

TEST(CalendarTest, CheckedReadingsCarryTheTimeInTheirText) {
    struct Case {
        std::time_t time;
        bool local;
        std::string text;
    };
    // The numbers are 2 to the power 62 in decimal; the negative case shows that the sign reaches
    // the text.
    const Case cases[] = {
        {kHuge, false, "Failed to convert DateTime to calendar time. Time: 4611686018427387904"},
        {-kHuge, false, "Failed to convert DateTime to calendar time. Time: -4611686018427387904"},
        {kHuge, true, "Failed to convert DateTime to local time. Time: 4611686018427387904"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::tm fields;
        try {
            c.local ? util::LocalTimeChecked(c.time, fields) : util::GmTimeChecked(c.time, fields);
            ADD_FAILURE() << "no failure from the std::tm form";
        } catch (const exc::runtime_exc_t& e) {
            EXPECT_EQ(c.text, e.what());
        }
        try {
            // Without a std::tm argument the call picks the overload that returns a pointer, which
            // must fail with the same text.
            c.local ? util::LocalTimeChecked(c.time) : util::GmTimeChecked(c.time);
            ADD_FAILURE() << "no failure from the pointer form";
        } catch (const exc::runtime_exc_t& e) {
            EXPECT_EQ(c.text, e.what());
        }
    }
}

TEST(CalendarTest, PointerFormsReportFailureTheirOwnWay) {
    // With the local zone set to UTC, the local forms must give the same day as the UTC ones:
    // 86400 is midnight on 1970-01-02.
    ScopedTimeZone zone("UTC");
    ASSERT_NE(nullptr, util::GmTime(86400));
    EXPECT_EQ(2, util::GmTime(86400)->tm_mday);
    EXPECT_EQ(2, util::LocalTime(86400)->tm_mday);
    EXPECT_EQ(2, util::GmTimeChecked(86400)->tm_mday);
    EXPECT_EQ(2, util::LocalTimeChecked(86400)->tm_mday);
    EXPECT_EQ(2, util::UnixTimeToTm(86400)->tm_mday);
    EXPECT_EQ(2, util::UnixTimeToLocalTm(86400)->tm_mday);

    // These three report a refused time by an empty pointer; the throwing pointer forms have their
    // own tests.
    EXPECT_EQ(nullptr, util::GmTime(kHuge));
    EXPECT_EQ(nullptr, util::LocalTime(kHuge));
    EXPECT_EQ(nullptr, util::UnixTimeToLocalTm(kHuge));
}

TEST(CalendarTest, ErrnoFormsThrowTheSystemTextAndTheMessage) {
    // The wording belongs to the C library, so it is asked for at run time and not spelled out
    // here.
    const std::string overflow = posix::GetErrnoText(EOVERFLOW);
    try {
        util::UnixTimeToTm(kHuge);
        FAIL() << "no failure";
    } catch (const posix::errno_exc_t& e) {
        EXPECT_EQ(EOVERFLOW, e.GetErrno());
        EXPECT_EQ(overflow + "\nFailed to convert UNIX time to struct tm", e.what());
    }

    std::tm fields{};
    // Differs from the 70 expected at the end, so the last check cannot pass on the starting
    // value.
    fields.tm_year = 77;
    try {
        util::GmTimeOrErrno(fields, kHuge);
        FAIL() << "no failure";
    } catch (const posix::errno_exc_t& e) {
        EXPECT_EQ(EOVERFLOW, e.GetErrno());
        EXPECT_EQ(overflow + "\nFailed to call gmtime_r", e.what());
    }
    const std::time_t day = 86400;
    // The address comparison shows that the returned reference is the caller's own object and not
    // a copy.
    EXPECT_EQ(&fields, &util::GmTimeOrErrno(fields, day));
    EXPECT_EQ(70, fields.tm_year);
}

TEST(CalendarTest, CTimeToStringKeepsTheNewlineAndIsEmptyOnFailure) {
    ScopedTimeZone zone("UTC");
    EXPECT_EQ("Thu Jan  1 00:00:00 1970\n", util::CTimeToString(0));
    EXPECT_EQ("", util::CTimeToString(kHuge));
}

TEST(CalendarTest, CurrentUtcTimeTextHasNineteenCharactersForFourDigitYears) {
    struct Case {
        std::time_t now;
        std::wstring text;
    };
    // The first and third times are the first and last seconds with a four-digit year; one second
    // before the first lies in the year 999.
    const Case cases[] = {
        {-30610224000, L"1000-01-01T00:00:00"},
        {1714571107, L"2024-05-01T13:45:07"},
        {253402300799, L"9999-12-31T23:59:59"},
        {-30610224001, L" 999-12-31T23:59:59"},  // blank-filled, still 19
    };
    for (const Case& c : cases) {
        util::ScopedFixedWallClock clock(c.now);
        EXPECT_EQ(c.text, util::GetCurrentUtcTimeText());
    }
}

TEST(CalendarTest, UtcBiasIsPositiveWestOfGreenwich) {
    struct Case {
        const char* zone;
        std::time_t now;
        long bias;
    };
    // 1704110400 is 2024-01-01 12:00:00 UTC and 1720958400 is 2024-07-14 12:00:00 UTC, so the two
    // Berlin rows differ only by daylight saving.
    const Case cases[] = {
        {"UTC", 1704110400, 0},
        {"XXX-1", 1704110400, -60},  // POSIX sign: UTC+1
        {"XXX5", 1704110400, 300},   // UTC-5
        {"Asia/Kolkata", 1704110400, -330},
        {"Europe/Berlin", 1704110400, -60},   // January: standard time
        {"Europe/Berlin", 1720958400, -120},  // July: daylight saving
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        ScopedTimeZone zone(c.zone);
        util::ScopedFixedWallClock clock(c.now);
        EXPECT_EQ(c.bias, util::GetUtcBiasMinutes());
        // Bias is in minutes and positive west, offset in seconds and positive east: a bias of
        // -120 must go with an offset of 7200.
        EXPECT_EQ(-c.bias * 60, util::GetUtcOffsetSeconds(c.now));
    }
}

}  // namespace
