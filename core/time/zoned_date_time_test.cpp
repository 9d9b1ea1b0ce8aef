/*
 * Checks the value behaviour of CZonedDateTime: setters, validity, comparison, arithmetic, the
 * byte form, zone offsets and conversions. Most expectations are plain text or seconds, with
 * failures turned into lines that run from the innermost message to the outermost context, so a
 * test pins both the cause and the operation named. Tests that depend on the zone or the current
 * time set them through scoped objects, which must stay alive while the class is called.
 * Conversions around daylight-saving changes are compared with Python's zoneinfo instead of
 * hand-made numbers.
 */
#include "core/time/zoned_date_time.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "core/time/calendar.h"
#include "core/time/wall_clock.h"
#include "tests/support/failure_lines.h"
#include "tests/support/limited_memory_stream.h"
#include "tests/support/python_oracle.h"
#include "tests/support/scoped_time_zone.h"

namespace {

using testsupport::LimitedMemoryStream;
using testsupport::ScopedTimeZone;
using util::CTimeSpan;
using util::CZonedDateTime;

// Hour, minute, second, month and day all differ here, so a getter or setter that touches the
// wrong field shows up in the result.
constexpr int64_t kApril15 = 1713176430;    // 2024-04-15 10:20:30 UTC
// January and July lie on opposite sides of the daylight-saving changes in Berlin and New York, so
// the pair shows whether an offset is taken for the instant asked about.
constexpr int64_t kJanuary15 = 1705320000;  // 2024-01-15 12:00:00 UTC
constexpr int64_t kJuly15 = 1721044800;     // 2024-07-15 12:00:00 UTC

// An action that does not throw gives testsupport::kNoFailure rather than failure lines; Outcome
// relies on this to tell success from failure.
std::string FailureLines(const std::function<void()>& action) {
    return testsupport::FailureLines(action, "CDateTime:");
}

// What happened to a value: the failure lines, if any, then the value's text after the action.
std::string Outcome(CZonedDateTime value, const std::function<void(CZonedDateTime&)>& action) {
    // The action works on this function's own copy, so the cases can share one starting value. The
    // text made afterwards shows whether a failed setter left that copy as it was.
    const std::string failure = FailureLines([&] { action(value); });
    const std::string kind = value.IsUtc() ? " UTC" : " local";
    return (failure == testsupport::kNoFailure ? "" : failure + "\n") + value.ToString() + kind;
}

// Each byte gives two digits, high half first and in stream order, so the little-endian seconds of
// 1 read "0100000000000000".
std::string Hex(const std::vector<unsigned char>& bytes) {
    std::string text;
    for (unsigned char byte : bytes) {
        static const char digits[] = "0123456789abcdef";
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// Each case yields one string, so results, failures and the state left behind fit in a single
// table. The setter cases sit on both sides of the range limits, and in between come the dates
// that timegm has to normalise.
TEST(ZonedDateTimeTest, SettersChecksArithmeticAndByteFormFollowTheStatedEdges) {
    const CZonedDateTime april(kApril15, true);
    struct Case {
        const char* name;
        std::function<std::string()> run;
        std::string expected;
    };
    // Values inside a field's range may still name no real date and then roll over: February 31 of
    // 2024 becomes March 2, since that February has 29 days, and 23:59:60 becomes midnight of the
    // next day. The two bad years fail at different checks: 1969 is below the range, while
    // 3000000000 is within the 64-bit limit but does not fit an int. Seconds of 1 << 62 are about
    // 146 billion years, more than the int tm_year can hold, so no calendar reading exists.
    const Case cases[] = {
        {"month 13", [&] { return Outcome(april, [](auto& v) { v.SetMonth(13); }); },
         "Incorrect value of Month: [13].\nCDateTime: Failed to set month: [13].\n2024-04-15 10:20:30 UTC"},
        {"month 0", [&] { return Outcome(april, [](auto& v) { v.SetMonth(0); }); },
         "Incorrect value of Month: [0].\nCDateTime: Failed to set month: [0].\n2024-04-15 10:20:30 UTC"},
        {"day 31 of April", [&] { return Outcome(april, [](auto& v) { v.SetDay(31); }); },
         "2024-05-01 10:20:30 UTC"},
        {"day 32", [&] { return Outcome(april, [](auto& v) { v.SetDay(32); }); },
         "Incorrect value of Day: [32].\nCDateTime: Failed to set day: [32].\n2024-04-15 10:20:30 UTC"},
        {"February of January 31",
         [] { return Outcome(CZonedDateTime(1706659200, false), [](auto& v) { v.SetMonth(2); }); },
         "2024-03-02 00:00:00 local"},
        {"second 60", [&] { return Outcome(april, [](auto& v) { v.SetSeconds(60); }); },
         "2024-04-15 10:21:00 UTC"},
        {"second 61", [&] { return Outcome(april, [](auto& v) { v.SetSeconds(61); }); },
         "Incorrect value of Seconds: [61].\nCDateTime: Failed to set seconds: [61].\n2024-04-15 10:20:30 "
         "UTC"},
        {"hour 24", [&] { return Outcome(april, [](auto& v) { v.SetHours(24); }); },
         "Incorrect value of Hours: [24].\nCDateTime: Failed to set hours: [24].\n2024-04-15 10:20:30 UTC"},
        {"minute 60", [&] { return Outcome(april, [](auto& v) { v.SetMinutes(60); }); },
         "Incorrect value of Minutes: [60].\nCDateTime: Failed to set minutes: [60].\n2024-04-15 10:20:30 "
         "UTC"},
        {"year 1969", [&] { return Outcome(april, [](auto& v) { v.SetYear(1969); }); },
         "Incorrect value of Year: [1969]. Maximum possible value: [292277026596].\n"
         "CDateTime: Failed to set year: [1969].\n2024-04-15 10:20:30 UTC"},
        {"year 3000000000", [&] { return Outcome(april, [](auto& v) { v.SetYear(3000000000); }); },
         "Unable to cast value from [m] to [i]. Value: [3000000000]\n"
         "CDateTime: Failed to set year: [3000000000].\n2024-04-15 10:20:30 UTC"},
        {"year of an unset local value",
         [] { return Outcome(CZonedDateTime(false), [](auto& v) { v.SetYear(2000); }); },
         "2000-01-01 00:00:00 local"},
        // A bad later field stores none of the earlier ones.
        {"time with bad seconds", [&] { return Outcome(april, [](auto& v) { v.SetTimeOfDay(1, 2, 99); }); },
         "Incorrect value of Seconds: [99].\nCDateTime: Failed to set time.\n2024-04-15 10:20:30 UTC"},
        {"time", [&] { return Outcome(april, [](auto& v) { v.SetTimeOfDay(23, 59, 60); }); },
         "2024-04-16 00:00:00 UTC"},
        {"date with bad day", [&] { return Outcome(april, [](auto& v) { v.SetDate(2030, 1, 0); }); },
         "Incorrect value of Day: [0].\nCDateTime: Failed to set date.\n2024-04-15 10:20:30 UTC"},
        {"date", [&] { return Outcome(april, [](auto& v) { v.SetDate(2030, 2, 29); }); },
         "2030-03-01 10:20:30 UTC"},
        {"max value",
         [] {
             // The two limits are 11647 seconds apart, which is 03:14:07. The flag given to
             // MaxValue is only attached, so the local value shows the same fields as a UTC one
             // would.
             return CZonedDateTime::MaxValue(false, false).ToString() + " " +
                    std::to_string(CZonedDateTime::MaxValue(true, true).GetTime());
         },
         "2038-01-19 03:14:07 2147472000"},
        {"span back a minute keeps local",
         [] { return Outcome(CZonedDateTime(kApril15, false) + CTimeSpan(-60), [](auto&) {}); },
         "2024-04-15 10:19:30 local"},
        {"span forward keeps UTC", [&] { return Outcome(april - CTimeSpan::FromDays(-1), [](auto&) {}); },
         "2024-04-16 10:20:30 UTC"},
        {"difference of two local values is UTC",
         [] {
             // 172800 - 86400 is 86400 seconds, shown as 1970-01-02. The result is marked UTC
             // although both operands are local, unlike arithmetic with a span, which keeps the
             // flag.
             return Outcome(CZonedDateTime(86400 * 2, false) - CZonedDateTime(86400, false), [](auto&) {});
         },
         "1970-01-02 00:00:00 UTC"},
        {"unreadable seconds",
         [] { return FailureLines([] { CZonedDateTime(int64_t{1} << 62, true).GetHours(); }); },
         "Value too large for defined data type\nFailed to convert UNIX time to struct tm\n"
         "CDateTime: Failed to get hours."},
        {"fixed offset of unreadable seconds",
         [] { return FailureLines([] { CZonedDateTime(int64_t{1} << 62, false).ToUtc(1.5); }); },
         "Value too large for defined data type\nFailed to convert UNIX time to struct tm\n"
         "CDateTime: Failed to convert from Local (offset: 1.500) to UTC time."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A mismatch is reported under the case's name and the loop goes on, so one run shows each
        // case that differs.
        EXPECT_EQ(c.expected, c.run());
    }
}

TEST(ZonedDateTimeTest, ValidityComparisonAndFields) {
    // Invalid values of either kind count as 0 and are all equal; flags are never compared.
    EXPECT_FALSE(CZonedDateTime(true).IsValid());
    EXPECT_EQ(0, CZonedDateTime(false).GetTime());
    // The value one second before 1900 is invalid, so GetTime gives 0 for it and it equals an
    // unset value, even with the other flag.
    EXPECT_TRUE(CZonedDateTime(true) == CZonedDateTime(int64_t{-2208988801}, false));  // 1899-12-31 23:59:59
    // The first second of 1900 is itself valid: the lower limit is inclusive.
    EXPECT_TRUE(CZonedDateTime(int64_t{-2208988800}, true).IsValid());                 // 1900-01-01 00:00:00
    EXPECT_TRUE(CZonedDateTime(kApril15, true) == CZonedDateTime(kApril15, false));
    EXPECT_TRUE(CZonedDateTime(kApril15, true) < CZonedDateTime(kApril15 + 1, false));
    EXPECT_TRUE(CZonedDateTime(kApril15, true) >= CZonedDateTime(kApril15, false));
    // Negative seconds are ordinary valid times here: -1 is 1969-12-31 23:59:59 and sorts before
    // an unset value, which compares as 0.
    EXPECT_TRUE(CZonedDateTime(int64_t{-1}, true) < CZonedDateTime(true));
    // The validity test itself fails for seconds the C library cannot read.
    EXPECT_EQ("Value too large for defined data type\nFailed to convert UNIX time to struct tm",
              FailureLines([] { CZonedDateTime(int64_t{1} << 62, true).IsValid(); }));

    // The local flag is chosen on purpose for the getters: they read the stored seconds as UTC, so
    // the fields must come out unshifted whatever zone the test runs in.
    const CZonedDateTime april(kApril15, false);
    EXPECT_EQ(2024, april.GetYear());
    EXPECT_EQ(4, april.GetMonth());
    EXPECT_EQ(3, april.GetMonthIndex());
    EXPECT_EQ(15, april.GetDay());
    EXPECT_EQ(10, april.GetHours());
    EXPECT_EQ(20, april.GetMinutes());
    EXPECT_EQ(30, april.GetSeconds());
    uint8_t hours = 0, minutes = 0, seconds = 0, month = 0, day = 0;
    uint64_t year = 0;
    april.GetTimeOfDay(hours, minutes, seconds);
    april.GetDate(year, month, day);
    EXPECT_EQ((std::vector<uint64_t>{10, 20, 30, 2024, 4, 15}),
              (std::vector<uint64_t>{hours, minutes, seconds, year, month, day}));

    // The expected dayOfWeek is 0 although 2024-04-15 is a Monday: the record does not carry the
    // weekday, which has to come from GetDayOfWeek.
    const util::SSystemTime fields = april.ToSystemTime();
    EXPECT_EQ((std::vector<int>{2024, 4, 15, 10, 20, 30, 0, 0}),
              (std::vector<int>{fields.year, fields.month, fields.day, fields.hour, fields.minute,
                                fields.second, fields.dayOfWeek, fields.milliseconds}));
    EXPECT_EQ(0, CZonedDateTime(true).ToSystemTime().year);
    // The record holds no zone kind, so the flag is supplied again when a value is rebuilt;
    // FromSystemTime takes the fields as UTC.
    const CZonedDateTime fromFields(fields, false);
    EXPECT_EQ(kApril15, fromFields.GetTime());
    EXPECT_TRUE(fromFields.IsLocal());
    EXPECT_TRUE(CZonedDateTime::FromSystemTime(fields).IsUtc());

    // A second is 10000000 ticks, and 116444736000000000 ticks lie between 1601 and 1970. 9999999
    // ticks more are just short of a second, so the part is dropped and the result stays 0.
    EXPECT_EQ(0, CZonedDateTime::FromFileTime(116444736000000000ULL + 9999999).GetTime());
    EXPECT_EQ(kApril15,
              CZonedDateTime::FromFileTime(116444736000000000ULL + kApril15 * 10000000ULL).GetTime());
}

TEST(ZonedDateTimeTest, ByteFormIsFlagThenSecondsAndAFailedReadChangesNothing) {
    LimitedMemoryStream stream;
    // Two values in a row show that each takes exactly 12 bytes with nothing between them. -2 is
    // stored in two's complement, so its lowest byte, fe, comes first and ff fills the rest.
    CZonedDateTime(int64_t{1}, true).Serialize(stream);
    CZonedDateTime(int64_t{-2}, false).Serialize(stream);
    EXPECT_EQ(
        "010000000100000000000000"
        "00000000feffffffffffffff",
        Hex(stream.bytes));

    // One set bit in the flag's four bytes is enough for UTC. The {0, 1, 0, 0} case fails if only
    // the first byte is looked at.
    for (const auto& [flag, utc] : std::vector<std::pair<std::vector<unsigned char>, bool>>{
             {{5, 0, 0, 0}, true}, {{0, 1, 0, 0}, true}, {{0, 0, 0, 0}, false}}) {
        LimitedMemoryStream in;
        in.bytes = flag;
        // 0x10, 0x27 is 0x2710 in little-endian order, which is 10000.
        in.bytes.insert(in.bytes.end(), {0x10, 0x27, 0, 0, 0, 0, 0, 0});
        const CZonedDateTime value = CZonedDateTime::FromStream(in);
        EXPECT_EQ(utc, value.IsUtc()) << Hex(flag);
        EXPECT_EQ(10000, value.GetTime());
    }

    LimitedMemoryStream shortWrite;
    // The stream takes 3 bytes, fewer than the 4 of the flag, so the first of the two writes
    // already reports the failure.
    shortWrite.limit = 3;
    EXPECT_EQ(
        "Failed to write value to the binary stream: written less bytes (3) than expected (4).\n"
        "CDateTime: Failed to serialize.",
        FailureLines([&] { CZonedDateTime(int64_t{1}, true).Serialize(shortWrite); }));

    // The flag arrives whole, the seconds short: neither the flag nor the seconds change.
    LimitedMemoryStream shortRead;
    // The complete flag says UTC while kept is local. Deserialize must therefore hold back the
    // flag until the seconds have arrived, or IsLocal below would turn false.
    shortRead.bytes = {1, 0, 0, 0, 7, 7, 7};
    CZonedDateTime kept(kApril15, false);
    EXPECT_EQ(
        "Failed to retrieve value from the binary stream: received less bytes (3) than expected (8).\n"
        "CDateTime: Failed to deserialize.",
        FailureLines([&] { kept.Deserialize(shortRead); }));
    EXPECT_TRUE(kept.IsLocal());
    EXPECT_EQ(kApril15, kept.GetTime());

    LimitedMemoryStream empty;
    EXPECT_EQ(
        "Failed to retrieve value from the binary stream: received less bytes (0) than expected (4).\n"
        "CDateTime: Failed to deserialize.",
        FailureLines([&] { kept.Deserialize(empty); }));

    LimitedMemoryStream broken;
    // Here the stream itself throws instead of returning a short count. Its message is kept as the
    // first line and the trace line of Serialize follows.
    broken.broken = true;
    EXPECT_EQ("device gone\nCDateTime: Failed to serialize.",
              FailureLines([&] { CZonedDateTime(int64_t{1}, true).Serialize(broken); }));
}

TEST(ZonedDateTimeTest, NowLocalLessNowUtcIsTheZonesOffset) {
    struct Case {
        const char* zone;
        int64_t now;
        long offset;
        // Whole hours and remaining seconds carry the same sign: St. John's at -12600 splits into
        // -3 hours and -1800 seconds, not -4 hours and 1800.
        int hours;
        int seconds;
    };
    const Case cases[] = {
        {"UTC", kJuly15, 0, 0, 0},
        {"Europe/Berlin", kJanuary15, 3600, 1, 0},
        {"Europe/Berlin", kJuly15, 7200, 2, 0},  // UTC+1 with daylight saving in force
        {"Asia/Kolkata", kJuly15, 19800, 5, 1800},
        {"America/New_York", kJanuary15, -18000, -5, 0},
        {"America/New_York", kJuly15, -14400, -4, 0},
        {"America/St_Johns", kJanuary15, -12600, -3, -1800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.now));
        // Both objects live until the end of the loop body, so the conversions below and both Now
        // calls see one zone and one frozen time; with a running clock the exact differences could
        // not be expected.
        ScopedTimeZone zone(c.zone);
        util::ScopedFixedWallClock clock(c.now);
        const CZonedDateTime local = CZonedDateTime::NowLocal();
        const CZonedDateTime utc = CZonedDateTime::NowUtc();
        EXPECT_TRUE(local.IsLocal());
        EXPECT_TRUE(utc.IsUtc());
        EXPECT_EQ(c.now, utc.GetTime());
        // A local value stores its wall clock as if it were UTC, so plain subtraction of the
        // seconds gives the offset: 7200 for Berlin in July.
        EXPECT_EQ(c.offset, local.GetTime() - utc.GetTime());
        // Comparison ignores the flags, so in the UTC zone the local and UTC values are equal
        // although their kinds differ.
        EXPECT_EQ(c.offset != 0, local != utc);
        // The round trip is exact because none of these instants lies near a change of offset,
        // where a wall-clock reading can be missing or repeated.
        EXPECT_EQ(utc, local.ToUtc());
        EXPECT_EQ(local, utc.ToLocal());
        EXPECT_EQ(c.offset, CZonedDateTime::GetUtcOffsetSeconds());
        EXPECT_DOUBLE_EQ(c.offset / 3600.0, CZonedDateTime::GetUtcOffset());
        // Starting from 99 makes an output that was never written visible, even in the rows that
        // expect 0.
        int hours = 99;
        int seconds = 99;
        CZonedDateTime::GetUtcOffset(hours, seconds);
        EXPECT_EQ(c.hours, hours);
        EXPECT_EQ(c.seconds, seconds);
        // A fixed offset is taken as given.
        EXPECT_EQ(c.now - 5400, CZonedDateTime(c.now, false).ToUtc(1.5).GetTime());
        // A UTC value already is the instant, so the given offset must not be applied to it.
        EXPECT_EQ(c.now, CZonedDateTime(c.now, true).ToUtc(1.5).GetTime());
    }
}

// The last second the C library can read in UTC: its local reading east of Greenwich falls past
// the largest year and cannot be made.
TEST(ZonedDateTimeTest, ALocalReadingThatCannotBeMadeIsAFailureWithContext) {
    std::tm last{};
    // tm_year counts from 1900 and is an int, so INT_MAX is the last year it can hold. Kolkata is
    // 5:30 ahead, which puts the local reading of this second into the following year.
    last.tm_year = INT_MAX;
    last.tm_mon = 11;
    last.tm_mday = 31;
    last.tm_hour = 23;
    last.tm_min = 59;
    last.tm_sec = 59;
    const std::time_t end = util::TimeGmChecked(last);
    ScopedTimeZone zone("Asia/Kolkata");
    // The same inner line is expected from three entry points; only the context after it tells
    // which operation failed.
    const std::string inner = "Failed to convert DateTime to local time. Time: " + std::to_string(end);
    EXPECT_EQ(inner + "\nCDateTime: Failed to convert from UTC to Local time.",
              FailureLines([&] { CZonedDateTime(int64_t{end}, true).ToLocal(); }));
    EXPECT_EQ(inner + "\nCDateTime: Failed to get UTC offset.",
              FailureLines([&] { CZonedDateTime::GetUtcOffset(end); }));
    // NowLocal takes no instant, so the clock is fixed at the last readable second to bring it to
    // the same failure.
    util::ScopedFixedWallClock clock(end);
    EXPECT_EQ(inner + "\nCDateTime: Failed to get current Local time.",
              FailureLines([] { CZonedDateTime::NowLocal(); }));
}

// Every quarter hour over the two daylight-saving changes of 2024, each instant read as a UTC value
// and as a local wall-clock value, against Python's zoneinfo: ToLocal gives zoneinfo's wall
// clock, ToUtc gives the instant zoneinfo takes for the wall clock (fold 0: a missing hour moves
// forward, a repeated hour takes its first instant), and ToUtc(ToLocal(t)) is t except for the
// second pass through the repeated hour, where it is the first pass.
TEST(ZonedDateTimeCrossCheck, ZoneConversionsAcrossDaylightSavingAgreeWithZoneinfo) {
    struct Zone {
        const char* name;
        std::vector<int64_t> changes;
    };
    // The numbers are the UTC instants of the changes: 1711846800 is 2024-03-31 01:00 UTC, when
    // Berlin moves to summer time. Kolkata and UTC have no change there and serve as plain cases.
    const Zone zones[] = {{"Europe/Berlin", {1711846800, 1729990800}},
                          {"America/New_York", {1710054000, 1730613600}},
                          {"Australia/Lord_Howe", {1712415600, 1728142200}},  // half-hour changes
                          {"Asia/Kolkata", {1711846800}},
                          {"UTC", {1711846800}}};
    for (const Zone& z : zones) {
        SCOPED_TRACE(z.name);
        std::vector<int64_t> instants;
        // One day on each side in steps of 900 seconds gives 193 instants for each change. The
        // step also divides Lord Howe's half-hour shift, so instants fall inside its missing and
        // repeated half hours.
        for (int64_t change : z.changes)
            for (int64_t t = change - 86400; t <= change + 86400; t += 900)
                instants.push_back(t);
        std::string input;
        for (int64_t t : instants)
            input += std::to_string(t) + "\n";
        // The columns are the wall clock of instant t, the instant meant when t is read as a wall
        // clock, the fold of that local time (1 in the second pass), and the instant it gives with
        // fold 0. Output follows the order of the input, so expected[i] belongs to instants[i].
        const std::vector<std::string> expected = testsupport::PythonOracle(R"(
import sys
from datetime import datetime, timezone
from zoneinfo import ZoneInfo
zone = ZoneInfo(sys.argv[1])
for line in sys.stdin:
    t = int(line)
    local = datetime.fromtimestamp(t, zone)
    wall = t + int(local.utcoffset().total_seconds())
    as_wall = datetime.fromtimestamp(t, timezone.utc).replace(tzinfo=zone, fold=0)
    print(wall, int(as_wall.timestamp()), local.fold, int(local.replace(fold=0).timestamp()), sep='|')
)",
                                                                            input, instants.size(), {z.name});
        ScopedTimeZone zone(z.name);
        for (size_t i = 0; i < instants.size(); ++i) {
            const int64_t t = instants[i];
            const std::vector<std::string> want = testsupport::SplitFields(expected[i]);
            ASSERT_EQ(4u, want.size()) << expected[i];
            SCOPED_TRACE(t);
            const CZonedDateTime local = CZonedDateTime(t, true).ToLocal();
            EXPECT_EQ(std::stoll(want[0]), local.GetTime());
            // The same number now stands for a wall-clock reading. Berlin's missing 02:30 on
            // 2024-03-31 is taken with the earlier offset of one hour, giving 01:30 UTC, which the
            // clock there shows as 03:30.
            EXPECT_EQ(std::stoll(want[1]), CZonedDateTime(t, false).ToUtc().GetTime());
            const bool secondPass = want[2] == "1";
            EXPECT_EQ(std::stoll(want[3]), local.ToUtc().GetTime());
            // In the second pass the way back lands on the first one: 01:30 UTC on 2024-10-27 is
            // 02:30 in Berlin, and ToUtc returns 00:30 UTC, 3600 seconds earlier. Equality with t
            // is therefore required only outside that pass.
            if (!secondPass) {
                EXPECT_EQ(t, local.ToUtc().GetTime());
            }
        }
    }
}

}  // namespace
