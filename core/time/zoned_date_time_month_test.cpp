/*
 * Checks the month queries of CZonedDateTime against hand-written edge cases and against Python's
 * calendar module for 1900 to 2100. Dates become values through Date, which counts the days itself
 * and so does not lean on the class's setters or on Boost. Answers are compared as four-number
 * vectors or comma-joined day lists, failures as text with the innermost message first. The
 * queries read stored fields only, so neither a local flag nor the process zone may change an
 * answer.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/time/zoned_date_time.h"
#include "tests/support/failure_lines.h"
#include "tests/support/python_oracle.h"
#include "tests/support/scoped_time_zone.h"

namespace {

using util::CZonedDateTime;

constexpr int64_t kDay = 86400;

// Midnight UTC of a date, by the days-from-civil count (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // The year is made to start on 1 March, which puts the leap day last: 2024-02-10 counts as
    // month 11 of 2023, with March as month 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Days since 1 March: for 15 May, (153 * 2 + 2) / 5 is 61, the length of March and April, and
    // 14 more give 75.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 moves day 0 to 1970-01-01: that date has era 4 and doe 135080, and 584388 + 135080 -
    // 719468 is 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The flag is only attached and never shifts the seconds. The default time is noon; 86399 gives
// the last second of the date.
CZonedDateTime Date(int64_t y, unsigned m, unsigned d, bool utc = true, int64_t secondOfDay = 43200) {
    return CZonedDateTime(DaysFromCivil(y, m, d) * kDay + secondOfDay, utc);
}

std::string Joined(const std::vector<uint64_t>& days) {
    std::string text;
    for (uint64_t day : days)
        text += (text.empty() ? "" : ",") + std::to_string(day);
    return text;
}

std::string QueryFailure(const std::function<void()>& query) {
    return testsupport::FailureLines(query, "CDateTime:");
}

TEST(ZonedDateTimeMonthTest, QueriesFollowTheStatedEdges) {
    struct Case {
        const char* name;
        CZonedDateTime value;
        std::vector<uint64_t> info;  // weekday, last day, weeks in month, week of month
    };
    // December 2024 starts on a Sunday, so lead is (0 + 6) % 7 = 6 and the month has (6 + 31 + 6)
    // / 7 = 6 weeks. February 2021 starts on a Monday, so lead is 0 and 28 days fill exactly 4.
    const Case cases[] = {
        {"2024-05-15, a Wednesday", Date(2024, 5, 15), {3, 31, 5, 3}},
        {"February 2024", Date(2024, 2, 10), {6, 29, 5, 2}},
        {"February 2100", Date(2100, 2, 1, false), {1, 28, 4, 1}},
        {"February 2000", Date(2000, 2, 29), {2, 29, 5, 5}},
        {"February 2021 starts on a Monday", Date(2021, 2, 28), {0, 28, 4, 4}},
        {"December 2024 starts on a Sunday", Date(2024, 12, 31, false), {2, 31, 6, 6}},
        {"December 1 2024 is in week 1", Date(2024, 12, 1), {0, 31, 6, 1}},
        {"the date of a local value's fields", Date(2024, 6, 30, false, 86399), {0, 30, 5, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint64_t> info(4);
        c.value.GetMonthInfo(info[0], info[1], info[2], info[3]);
        EXPECT_EQ(c.info, info);
        EXPECT_EQ(c.info, (std::vector<uint64_t>{c.value.GetDayOfWeek(), c.value.GetLastDayOfMonth(),
                                                 c.value.GetWeeksInMonth(), c.value.GetWeekOfMonth()}));
    }

    // May 2024 starts on a Wednesday (3), so its first Monday is day (1 + 7 - 3) % 7 + 1 = 6. Both
    // 0 and 7 ask for Sunday.
    const CZonedDateTime may = Date(2024, 5, 15);
    EXPECT_EQ("6,13,20,27", Joined(may.GetDaysOfMonthByDayOfWeek(1)));
    EXPECT_EQ("1,8,15,22,29", Joined(may.GetDaysOfMonthByDayOfWeek(3)));
    EXPECT_EQ("5,12,19,26", Joined(may.GetDaysOfMonthByDayOfWeek(0)));
    EXPECT_EQ("5,12,19,26", Joined(may.GetDaysOfMonthByDayOfWeek(7)));
    EXPECT_EQ("Incorrect value of day of week: [8].\nCDateTime: Failed to get days of month by day of week.",
              QueryFailure([&] { may.GetDaysOfMonthByDayOfWeek(8); }));
}

TEST(ZonedDateTimeMonthTest, DatesOutsideTheGregorianRangeFailWithEveryQuerysContext) {
    struct Query {
        std::function<void(const CZonedDateTime&)> run;
        std::string context;
    };
    const Query queries[] = {
        {[](const CZonedDateTime& v) { v.GetDayOfWeek(); },
         "\nCDateTime: Failed to get today's day of week."},
        {[](const CZonedDateTime& v) { v.GetLastDayOfMonth(); },
         "\nCDateTime: Failed to get last day number for current month."},
        {[](const CZonedDateTime& v) { v.GetWeeksInMonth(); },
         "\nCDateTime: Failed to get number of weeks for current month."},
        {[](const CZonedDateTime& v) { v.GetWeekOfMonth(); },
         "\nCDateTime: Failed to get index of current week in month."},
        {[](const CZonedDateTime& v) {
             // These can stay unset because the years tried here make GetMonthInfo throw before it
             // writes its outputs.
             uint64_t a, b, c, d;
             v.GetMonthInfo(a, b, c, d);
         },
         ""},
    };
    const std::string monthInfo = "\nCDateTime: Failed to get month info.";
    for (const Query& q : queries) {
        EXPECT_EQ("Year is out of valid range: 1400..9999" + monthInfo + q.context,
                  QueryFailure([&] { q.run(Date(10000, 1, 1)); }));
        EXPECT_EQ("Year is out of valid range: 1400..9999" + monthInfo + q.context,
                  QueryFailure([&] { q.run(Date(1399, 12, 31, false)); }));
        // 70000 does not fit Boost's 16-bit year, so MonthOfDate refuses it before Boost's range
        // check, the one that answers for 10000 and 1399. The bracketed type names are typeid
        // spellings, which depend on the compiler's ABI.
        EXPECT_EQ("Unable to cast value from [m] to [N5boost9gregorian9greg_yearE]. Value: [70000]" +
                      monthInfo + q.context,
                  QueryFailure([&] { q.run(Date(70000, 6, 1)); }));
    }
    // This query calls MonthOfDate without going through GetMonthInfo, so its failure has no month
    // info line.
    EXPECT_EQ(
        "Year is out of valid range: 1400..9999\nCDateTime: Failed to get days of month by day of week.",
        QueryFailure([] { Date(10000, 1, 1).GetDaysOfMonthByDayOfWeek(1); }));
}

// Every day from 1900 to 2100, as a UTC value at some second of the day and as a local value
// under a zone far from UTC (the queries read the stored fields, never the zone), against
// Python's calendar.monthrange and calendar.monthcalendar.
TEST(ZonedDateTimeMonthCrossCheck, EveryDayFrom1900To2100AgreesWithPythonsCalendar) {
    // Python counts Monday as 0, so (first + 1) % 7 turns the weekday into the class's 0 = Sunday
    // form. The zeros that pad the first and last weeks land in week_of[0], which the slice drops.
    const std::vector<std::string> months = testsupport::PythonOracle(R"(
import calendar
for year in range(1900, 2101):
    for month in range(1, 13):
        first, days = calendar.monthrange(year, month)
        weeks = calendar.monthcalendar(year, month)
        week_of = [0] * (days + 1)
        for index, week in enumerate(weeks):
            for day in week:
                week_of[day] = index + 1
        by_weekday = [','.join(str(w[i]) for w in weeks if w[i]) for i in range(7)]  # Monday first
        print(year, month, (first + 1) % 7, days, len(weeks), ' '.join(map(str, week_of[1:])),
              '|'.join(by_weekday), sep=';')
)",
                                                                      "", 201 * 12);
    // At UTC+14 a query that went through the zone would move the date of a value from 10:00
    // onwards to the next day.
    testsupport::ScopedTimeZone zone("Pacific/Kiritimati");
    int64_t secondOfDay = 0;
    for (const std::string& line : months) {
        std::vector<std::string> fields;
        std::istringstream in(line);
        for (std::string field; std::getline(in, field, ';');)
            fields.push_back(field);
        ASSERT_EQ(7u, fields.size()) << line;
        SCOPED_TRACE(line.substr(0, 8));
        const int64_t year = std::stoll(fields[0]);
        const unsigned month = static_cast<unsigned>(std::stoul(fields[1]));
        const uint64_t firstWeekday = std::stoull(fields[2]);
        const uint64_t lastDay = std::stoull(fields[3]);
        const uint64_t weeks = std::stoull(fields[4]);
        std::istringstream weekOf(fields[5]);
        const std::vector<std::string> byWeekday = testsupport::SplitFields(fields[6]);
        ASSERT_EQ(7u, byWeekday.size());
        for (unsigned day = 1; day <= lastDay; ++day) {
            uint64_t week = 0;
            weekOf >> week;
            // 7919 shares no factor with 86400, so the times of day do not repeat within the 73414
            // days tested.
            secondOfDay = (secondOfDay + 7919) % kDay;
            for (const bool utc : {true, false}) {
                const CZonedDateTime value = Date(year, month, day, utc, secondOfDay);
                std::vector<uint64_t> info(4);
                value.GetMonthInfo(info[0], info[1], info[2], info[3]);
                ASSERT_EQ((std::vector<uint64_t>{(firstWeekday + day - 1) % 7, lastDay, weeks, week}), info)
                    << day << (utc ? " UTC" : " local");
            }
        }
        const CZonedDateTime first = Date(year, month, 1);
        for (uint32_t weekday = 1; weekday <= 7; ++weekday)
            EXPECT_EQ(byWeekday[weekday - 1], Joined(first.GetDaysOfMonthByDayOfWeek(weekday))) << weekday;
        EXPECT_EQ(byWeekday[6], Joined(first.GetDaysOfMonthByDayOfWeek(0)));
    }
}

}  // namespace
