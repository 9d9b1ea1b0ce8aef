#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/text/encoding.h"
#include "core/time/wall_clock.h"
#include "core/time/zoned_date_time.h"
#include "core/util/log_hook.h"
#include "tests/support/failure_of.h"
#include "tests/support/python_oracle.h"
#include "tests/support/scoped_time_zone.h"

namespace {

using testsupport::FailureOf;
using util::CZonedDateTime;

constexpr int64_t kMay1 = 1714571107;         // 2024-05-01 13:45:07 UTC
constexpr int64_t kNewYearNoon = 1704110400;  // 2024-01-01 12:00:00 UTC
const char* const kFieldsFormat = "%Y-%m-%d %H:%M:%S";

std::string Described(const CZonedDateTime& value) {
    return std::to_string(value.GetTime()) + (value.IsUtc() ? " UTC" : " local");
}

std::vector<std::string> g_zoneWarnings;
void CaptureZoneWarning(const std::string& text) noexcept {
    g_zoneWarnings.push_back(text);
}

TEST(ZonedDateTimeTextTest, TextsAndParsingFollowTheStatedEdges) {
    struct Case {
        const char* name;
        std::function<std::string()> run;
        std::string expected;
    };
    const Case cases[] = {
        {"unset value", [] { return CZonedDateTime(false).ToString(); }, "1970-01-01 00:00:00"},
        {"unset tagged", [] { return CZonedDateTime(true).ToTaggedString(); },
         "N 0001-01-01T00:00:00.0000000"},
        {"UTC tagged", [] { return CZonedDateTime(kMay1, true).ToTaggedString(); },
         "G 2024-05-01T13:45:07.0000000"},
        {"wide", [] { return WideToUtf8(CZonedDateTime(kMay1, true).ToString(std::wstring(L"%d.%m.%Y"))); },
         "01.05.2024"},
        {"empty format", [] { return FailureOf([] { CZonedDateTime(kMay1, true).ToString(""); }); },
         "Failed to convert CDateTime to string with format []."},
        {"too long",
         [] {
             return FailureOf([] { CZonedDateTime(kMay1, true).ToString(std::string(250, 'Y') + "%Y%Y"); });
         },
         "Failed to convert CDateTime to string with format [" + std::string(250, 'Y') + "%Y%Y]."},
        {"parse UTC",
         [] { return Described(CZonedDateTime::Parse("2024-05-01 13:45:07", kFieldsFormat, true)); },
         "1714571107 UTC"},
        {"parse local",
         [] { return Described(CZonedDateTime::Parse("2024-05-01 13:45:07", kFieldsFormat, false)); },
         "1714571107 local"},
        {"parse drops fractions",
         [] {
             return Described(CZonedDateTime::Parse("  2024-05-01 13:45:07.999 rest", kFieldsFormat, true));
         },
         "1714571107 UTC"},
        {"parse mismatch",
         [] { return FailureOf([] { CZonedDateTime::Parse("abc", kFieldsFormat, true); }); },
         "Failed to convert string [abc] with date format [%Y-%m-%d %H:%M:%S] to CDateTime.\n"
         "--tr:CDateTime: Failed to convert from string [abc]."},
        {"parse February 30",
         [] { return FailureOf([] { CZonedDateTime::Parse("2024-02-30 10:00:00", kFieldsFormat, true); }); },
         "Failed to convert string [2024-02-30 10:00:00] with date format [%Y-%m-%d %H:%M:%S] to CDateTime.\n"
         "--tr:CDateTime: Failed to convert from string [2024-02-30 10:00:00]."},
        {"parse special value",
         [] { return FailureOf([] { CZonedDateTime::Parse("+infinity", kFieldsFormat, true); }); },
         "tm unable to handle +infinity date value\n--tr:CDateTime: Failed to convert from string "
         "[+infinity]."},
        {"parse wide",
         [] { return Described(CZonedDateTime::Parse(L"2024-05-01 13:45:07", L"%Y-%m-%d %H:%M:%S", true)); },
         "1714571107 UTC"},
        {"parse wide mismatch",
         [] { return FailureOf([] { CZonedDateTime::Parse(L"abc", L"%Y-%m-%d", false); }); },
         "Unable to convert string [abc] with date format [%Y-%m-%d] to CDateTime.\n"
         "--tr:CDateTime: Failed to convert from wide string [abc]."},
        {"ISO with +hh:mm",
         [] { return Described(CZonedDateTime::FromIso8601("2024-01-01T14:00:00+02:00", true)); },
         "1704110400 UTC"},
        {"ISO with +hhmm",
         [] { return Described(CZonedDateTime::FromIso8601("2024-01-01T14:00:00+0200", false)); },
         "1704110400 local"},
        {"ISO with -hh",
         [] { return Described(CZonedDateTime::FromIso8601("2024-01-01T09:00:00-03", true)); },
         "1704110400 UTC"},
        {"ISO with Z", [] { return Described(CZonedDateTime::FromString("2024-01-01T12:00:00Z", 0, true)); },
         "1704110400 UTC"},
        {"ISO mismatch",
         [] { return FailureOf([] { CZonedDateTime::FromIso8601("2024-13-01T12:00:00Z", true); }); },
         "Failed to convert string [2024-13-01T12:00:00Z] with date format [%Y-%m-%dT%H:%M:%S] to "
         "CDateTime.\n"
         "--tr:CDateTime: Failed to convert from string [2024-13-01T12:00:00Z].\n"
         "--tr:CDateTime: Failed to convert from ISO 8601 string [2024-13-01T12:00:00Z]."},
        {"RFC 1123",
         [] { return Described(CZonedDateTime::FromString("Wed, 01 May 2024 13:45:07 GMT", 1, true)); },
         "1714571107 UTC"},
        {"kind 7",
         [] { return FailureOf([] { CZonedDateTime::FromString("2024-01-01T12:00:00Z", 7, true); }); },
         "Unknown format: [7]\n--tr:CDateTime: Failed to convert from formatted string "
         "[2024-01-01T12:00:00Z]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, c.run());
    }
}

TEST(ZonedDateTimeTextTest, UnreadableZoneIsAWarningNotAFailure) {
    const util::warning_log_hook_t previous = util::SetWarningLogHook(&CaptureZoneWarning);
    g_zoneWarnings.clear();
    const CZonedDateTime value = CZonedDateTime::FromIso8601("2024-01-01T12:00:00+ab:cd", true);
    util::SetWarningLogHook(previous);
    EXPECT_EQ(kNewYearNoon, value.GetTime());
    EXPECT_EQ(
        std::vector<std::string>{"Cannot get timezone from DateTime string: '2024-01-01T12:00:00+ab:cd'"},
        g_zoneWarnings);
}

// A local value made at 14:00 wall-clock time two hours east of UTC prints its own fields, its
// UTC fields once brought to UTC, and a UTC value prints its local fields once brought there.
TEST(ZonedDateTimeTextTest, UtcAndLocalTextsBringTheValueToTheirKindFirst) {
    testsupport::ScopedTimeZone zone("Europe/Berlin");
    util::ScopedFixedWallClock clock(1714564800);  // 2024-05-01 12:00:00 UTC, 14:00 in Berlin
    const CZonedDateTime local = CZonedDateTime::NowLocal();
    EXPECT_EQ("2024-05-01 14:00:00", local.ToString());
    EXPECT_EQ("14:00:00", local.ToLocalString("%H:%M:%S"));
    EXPECT_EQ("12:00:00", local.ToUtcString("%H:%M:%S"));
    EXPECT_EQ("G 2024-05-01T12:00:00.0000000", local.ToTaggedString());

    const CZonedDateTime utc = CZonedDateTime::NowUtc();
    EXPECT_EQ("12:00:00", utc.ToString("%H:%M:%S"));
    EXPECT_EQ("14:00:00", utc.ToLocalString("%H:%M:%S"));
    EXPECT_EQ("12:00:00", utc.ToUtcString("%H:%M:%S"));
    // A winter value is read with its own instant's offset, one hour, whatever the season now.
    EXPECT_EQ("13:00:00", CZonedDateTime(kNewYearNoon, true).ToLocalString("%H:%M:%S"));
    EXPECT_EQ("G 2024-01-01T12:00:00.0000000", CZonedDateTime(kNewYearNoon + 3600, false).ToTaggedString());
}

// Python writes each instant as ISO 8601 with a random offset in each designator form and as
// RFC 1123, checks that fromisoformat, strptime and parsedate_to_datetime read its texts back to
// the instant, and hands them over; every text must read back to the same UTC seconds here.
TEST(ZonedDateTimeTextCrossCheck, IsoAndRfcTextsReadAsPythonReadsThem) {
    std::mt19937_64 random(20240501);
    // Valid values start in 1900 (Boost's calendar would read from 1400); keep a day clear of both
    // ends for the offsets.
    std::uniform_int_distribution<int64_t> spread(-2208988800 + 86400, 253402300799 - 86400);
    std::uniform_int_distribution<int> quarterHours(-56, 56);
    std::string input;
    const size_t count = 1000;
    for (size_t i = 0; i < count; ++i)
        input += std::to_string(spread(random)) + " " + std::to_string(quarterHours(random) * 900) + "\n";
    const std::vector<std::string> expected = testsupport::PythonOracle(R"(
import sys, email.utils
from datetime import datetime, timedelta, timezone
for n, line in enumerate(sys.stdin):
    t, offset = (int(f) for f in line.split())
    utc = datetime(1970, 1, 1, tzinfo=timezone.utc) + timedelta(seconds=t)
    if n % 4 == 2:
        offset = offset // 3600 * 3600  # the "+hh" form has whole hours only
    local = utc.astimezone(timezone(timedelta(seconds=offset)))
    hours, rest = divmod(abs(offset), 3600)
    sign = '-' if offset < 0 else '+'
    zone = ['%s%02d:%02d' % (sign, hours, rest // 60), '%s%02d%02d' % (sign, hours, rest // 60),
            '%s%02d' % (sign, hours), 'Z'][n % 4]
    iso = (utc if zone == 'Z' else local).strftime('%Y-%m-%dT%H:%M:%S') + zone
    assert datetime.fromisoformat(iso.replace('Z', '+00:00')) == utc
    plain = utc.strftime('%Y-%m-%dT%H:%M:%S')
    assert datetime.strptime(plain, '%Y-%m-%dT%H:%M:%S').replace(tzinfo=timezone.utc) == utc
    rfc = email.utils.format_datetime(utc, usegmt=True)
    assert email.utils.parsedate_to_datetime(rfc) == utc
    print(t, iso, plain, rfc, sep='|')
)",
                                                                        input, count);
    for (const std::string& line : expected) {
        const std::vector<std::string> want = testsupport::SplitFields(line);
        ASSERT_EQ(4u, want.size()) << line;
        SCOPED_TRACE(line);
        const int64_t seconds = std::stoll(want[0]);
        EXPECT_EQ(seconds, CZonedDateTime::FromIso8601(want[1], true).GetTime());
        EXPECT_EQ(seconds, CZonedDateTime::FromString(want[2], util::EIso8601, false).GetTime());
        EXPECT_EQ(seconds, CZonedDateTime::FromString(want[3], util::ERfc1123, true).GetTime());
        EXPECT_EQ(seconds, CZonedDateTime::Parse(Utf8ToWide(want[2]), L"%Y-%m-%dT%H:%M:%S", true).GetTime());
        const CZonedDateTime value(seconds, true);
        EXPECT_EQ(want[2], value.ToString(util::kIso8601Format));
        EXPECT_EQ(want[3], value.ToString(util::kRfc1123Format));
    }
}

}  // namespace
