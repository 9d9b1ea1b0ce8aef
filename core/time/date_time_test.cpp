#include "core/time/date_time.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/time/calendar.h"
#include "core/time/wall_clock.h"
#include "core/util/log_hook.h"
#include "tests/support/limited_memory_stream.h"
#include "tests/support/python_oracle.h"
#include "tests/support/scoped_time_zone.h"

namespace {

using testsupport::ScopedTimeZone;
using util::CDateTime;

constexpr int64_t k1900 = -2208988800;         // 1900-01-01 00:00:00 UTC
constexpr int64_t k9999End = 253402300799;     // 9999-12-31 23:59:59 UTC
constexpr int64_t k20240101Noon = 1704110400;  // 2024-01-01 12:00:00 UTC
const char* const kIsoFormat = "%Y-%m-%dT%H:%M:%S";
const char* const kRfcFormat = "%a, %d %b %Y %H:%M:%S GMT";

template <class Call>
std::string FailureText(Call call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no failure>";
}

// Instants the cross-checks walk: fixed edges (epoch neighbours, 2038, leap days, the daylight-
// saving switches of 2024 in Europe and America) and a reproducible spread over 1900..9999.
std::vector<int64_t> Instants(int64_t from, int64_t to, size_t count) {
    std::vector<int64_t> instants = {-1,         1,          86400,      951782400,  951868800,
                                     2147483647, 2147483648, 1711846799, 1711846800, 1729990799,
                                     1729990800, 1710054000, 1730613600, k1900,      k9999End};
    std::erase_if(instants, [&](int64_t t) { return t < from || t > to; });
    std::mt19937_64 random(20240501);
    std::uniform_int_distribution<int64_t> spread(from, to);
    while (instants.size() < count)
        instants.push_back(spread(random));
    return instants;
}

using MemoryStream = testsupport::LimitedMemoryStream;

TEST(DateTimeTest, ValidityFollowsTheCalendarReading) {
    struct Case {
        int64_t time;
        bool valid;
    };
    const Case cases[] = {
        {0, false}, {k1900, true},   {k1900 - 1, false}, {-1, true}, {int64_t{1} << 62, false},
        {1, true},  {k9999End, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        const CDateTime value(c.time);
        EXPECT_EQ(c.valid, value.IsValid());
        EXPECT_EQ(c.valid ? c.time : 0, value.GetTime());
        EXPECT_EQ(c.time, value.GetRaw());
    }
    // Every invalid value counts as 0 when compared.
    EXPECT_TRUE(CDateTime() == CDateTime(k1900 - 1));
    EXPECT_FALSE(CDateTime() != CDateTime(int64_t{1} << 62));
    EXPECT_TRUE(CDateTime(-1) < CDateTime(k1900 - 1));
    EXPECT_TRUE(CDateTime(2) > CDateTime(1));
    const util::SSystemTime zero = CDateTime().ToSystemTime();
    EXPECT_EQ(0, zero.year + zero.month + zero.day + zero.hour + zero.minute + zero.second);
}

TEST(DateTimeTest, FieldsUseTheTmConvention) {
    const CDateTime may(1714521600);  // 2024-05-01 00:00:00
    EXPECT_EQ(124, may.GetYear());
    EXPECT_EQ(4, may.GetMonth());
    EXPECT_EQ(1, may.GetDay());

    CDateTime january(1673827200);  // 2023-01-16 00:00:00
    january.SetMonth(12);
    EXPECT_EQ("2024-01-16 00:00:00", january.ToString());
    january.SetDay(0);
    EXPECT_EQ("2023-12-31 00:00:00", january.ToString());
    january.SetYear(124);
    january.SetHour(25);
    january.SetMinute(-1);
    january.SetSecond(61);
    EXPECT_EQ("2025-01-01 01:00:01", january.ToString());

    // A field the C library cannot turn back into seconds is refused, the value kept.
    CDateTime kept(k20240101Noon);
    kept.SetYear(INT_MAX);
    const int64_t farFuture = kept.GetRaw();
    EXPECT_EQ("Failed to convert calendar time to Unix time.", FailureText([&] { kept.SetMonth(INT_MAX); }));
    EXPECT_EQ(farFuture, kept.GetRaw());
    EXPECT_EQ("Failed to convert DateTime to calendar time. Time: 4611686018427387904",
              FailureText([] { CDateTime(int64_t{1} << 62).GetYear(); }));
}

TEST(DateTimeTest, SystemTimeRoundTrips) {
    util::SSystemTime fields;
    fields.year = 2024;
    fields.month = 2;
    fields.day = 29;
    fields.hour = 23;
    fields.minute = 59;
    fields.second = 58;
    fields.dayOfWeek = 6;
    fields.milliseconds = 999;
    const CDateTime value(fields);
    EXPECT_EQ("2024-02-29 23:59:58", value.ToString());
    const util::SSystemTime back = value.ToSystemTime();
    EXPECT_EQ(2024, back.year);
    EXPECT_EQ(2, back.month);
    EXPECT_EQ(29, back.day);
    EXPECT_EQ(23, back.hour);
    EXPECT_EQ(59, back.minute);
    EXPECT_EQ(58, back.second);
    EXPECT_EQ(0, back.dayOfWeek);
    EXPECT_EQ(0, back.milliseconds);

    fields.month = 0;  // December of the year before
    EXPECT_EQ("2023-12-29 23:59:58", CDateTime::FromSystemTime(fields).ToString());

    // Year 65536 does not fit the 16-bit record.
    EXPECT_EQ(0u, FailureText([] {
                      CDateTime(2005949145600).ToSystemTime();
                  }).find("Unable to cast value from [i] to [t]. Value: [65536]"));
}

TEST(DateTimeTest, TextsFollowTheStatedEdges) {
    EXPECT_EQ("1970-01-02 00:00:00", CDateTime(86400).ToString());
    EXPECT_EQ("1970-01-01 00:00:00", CDateTime().ToString());
    EXPECT_EQ("Can't convert DateTime to string with format [].",
              FailureText([] { CDateTime(1).ToString(""); }));
    const std::string tooLong(300, 'x');
    EXPECT_EQ("Can't convert DateTime to string with format [" + tooLong + "].",
              FailureText([&] { CDateTime(1).ToString(tooLong); }));
    EXPECT_EQ("-42", util::ToString(-42L));
    EXPECT_EQ(0, util::FileTimeToUnixTime(116444736000000000ULL));
    EXPECT_EQ(2147483647, CDateTime::MaxValue().GetRaw());
}

TEST(DateTimeTest, ParseNormalisesAndIgnoresWhatFollows) {
    const char* const format = "%Y-%m-%d %H:%M:%S";
    const int64_t march1 = 1709287200;  // 2024-03-01 10:00:00 UTC
    EXPECT_EQ(march1, CDateTime::Parse("2024-02-30 10:00:00", format).GetRaw());
    EXPECT_EQ(march1, CDateTime::Parse("  2024-02-30 10:00:00 and more", format).GetRaw());
    // No day in the format: day 0 is the last day of the previous month.
    EXPECT_EQ("2024-01-31 00:00:00", CDateTime::Parse("2024-02", "%Y-%m").ToString());
    EXPECT_EQ(
        "Unable to convert string [2024-13-01 10:00:00] with date format [%Y-%m-%d %H:%M:%S] to DateTime.",
        FailureText([&] { CDateTime::Parse("2024-13-01 10:00:00", format); }));
}

TEST(DateTimeTest, Iso8601FormsGiveUtc) {
    for (const char* text : {"2024-01-01T12:00:00Z", "2024-01-01T12:00:00", "2024-01-01T14:00:00+02:00",
                             "2024-01-01T14:00:00+0200", "2024-01-01T09:00:00-03"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(k20240101Noon, CDateTime::FromIso8601(text).GetRaw());
        EXPECT_EQ(k20240101Noon, CDateTime::fromString(text, util::EIso8601).GetRaw());
    }
}

std::vector<std::string> g_warnings;
void CaptureWarning(const std::string& text) noexcept {
    g_warnings.push_back(text);
}

TEST(DateTimeTest, UnreadableZoneIsLoggedAndIgnored) {
    const util::warning_log_hook_t previous = util::SetWarningLogHook(&CaptureWarning);
    g_warnings.clear();
    EXPECT_EQ(k20240101Noon, CDateTime::FromIso8601("2024-01-01T12:00:00+0x:00").GetRaw());
    EXPECT_EQ(k20240101Noon, CDateTime::FromIso8601("2024-01-01T12:00:00-ab").GetRaw());
    // Designators of other lengths are not zones at all: no warning.
    EXPECT_EQ(k20240101Noon, CDateTime::FromIso8601("2024-01-01T12:00:00+1").GetRaw());
    util::SetWarningLogHook(previous);
    EXPECT_EQ(
        (std::vector<std::string>{"Cannot get timezone from DateTime string: '2024-01-01T12:00:00+0x:00'",
                                  "Cannot get timezone from DateTime string: '2024-01-01T12:00:00-ab'"}),
        g_warnings);
}

TEST(DateTimeTest, Rfc1123AndUnknownKinds) {
    EXPECT_EQ(k20240101Noon, CDateTime::fromString("Mon, 01 Jan 2024 12:00:00 GMT", util::ERfc1123).GetRaw());
    EXPECT_EQ("CDateTime::fromString unknown format",
              FailureText([] { CDateTime::fromString("x", static_cast<util::EDateTimeFormat>(2)); }));
}

TEST(DateTimeTest, SerializeWritesEightLittleEndianBytes) {
    MemoryStream stream;
    CDateTime(1).Serialize(stream);
    EXPECT_EQ((std::vector<unsigned char>{1, 0, 0, 0, 0, 0, 0, 0}), stream.bytes);
    CDateTime(-2).Serialize(stream);
    CDateTime value;
    value.DeSerialize(stream);
    EXPECT_EQ(1, value.GetRaw());
    EXPECT_EQ(-2, CDateTime::FromStream(stream).GetRaw());
}

TEST(DateTimeTest, ShortTransfersAndBrokenStreamsNameTheOperation) {
    MemoryStream shortWrite;
    shortWrite.limit = 5;
    EXPECT_EQ(
        "Failed to write value to the binary stream: written less bytes (5) than expected (8).\n"
        "CDateTime::Serialize: Can't serialize data.",
        FailureText([&] { CDateTime(7).Serialize(shortWrite); }));

    MemoryStream shortRead;
    shortRead.bytes = {1, 2, 3};
    CDateTime kept(99);
    EXPECT_EQ(
        "Failed to retrieve value from the binary stream: received less bytes (3) than expected (8).\n"
        "CDateTime::DeSerialize: Can't deserialize data.",
        FailureText([&] { kept.DeSerialize(shortRead); }));
    EXPECT_EQ(99, kept.GetRaw());

    MemoryStream broken;
    broken.broken = true;
    try {
        CDateTime(1).Serialize(broken);
        FAIL() << "no failure";
    } catch (const exc::runtime_exc_t& e) {
        EXPECT_STREQ("device gone\nCDateTime::Serialize: Can't serialize data.", e.what());
    }
    EXPECT_EQ("device gone\nCDateTime::DeSerialize: Can't deserialize data.",
              FailureText([&] { CDateTime::FromStream(broken); }));
}

TEST(DateTimeTest, LocalReadingUsesTheOffsetOfTheValuesOwnInstant) {
    ScopedTimeZone zone("Europe/Berlin");
    const int64_t winter = 1705320000;  // 2024-01-15 12:00:00 UTC
    const int64_t summer = 1721044800;  // 2024-07-15 12:00:00 UTC
    for (const int64_t now : {winter, summer}) {
        util::ScopedFixedWallClock clock(now);
        EXPECT_EQ(winter + 3600, CDateTime(winter).ToLocal().GetRaw());
        EXPECT_EQ(summer + 7200, CDateTime(summer).ToLocal().GetRaw());
        EXPECT_EQ("2024-01-15 13:00", CDateTime(winter).ToLocalString("%Y-%m-%d %H:%M"));
    }
    util::ScopedFixedWallClock clock(summer);
    EXPECT_DOUBLE_EQ(2.0, CDateTime::GetUtcOffsetHours());
    EXPECT_EQ(summer, CDateTime::Now().GetRaw());
    EXPECT_EQ(summer - 5400, CDateTime(summer).ToUtc(1.5).GetRaw());
}

// UTC texts, byte form and calendar arithmetic against Python's datetime, email.utils,
// calendar.timegm and struct on a generated table.
TEST(DateTimeCrossCheck, UtcTextsAndBytesAgreeWithPython) {
    const std::vector<int64_t> instants = Instants(k1900, k9999End, 1500);
    std::string input;
    for (int64_t t : instants)
        input += std::to_string(t) + "\n";
    const std::vector<std::string> expected = testsupport::PythonOracle(R"(
import calendar, email.utils, struct, sys, time
from datetime import datetime, timedelta
for line in sys.stdin:
    t = int(line)
    iso = (datetime(1970, 1, 1) + timedelta(seconds=t)).strftime('%Y-%m-%dT%H:%M:%S')
    assert calendar.timegm(time.strptime(iso, '%Y-%m-%dT%H:%M:%S')) == t
    print(iso, email.utils.formatdate(t, usegmt=True), struct.pack('<q', t).hex(), sep='|')
)",
                                                                        input, instants.size());
    for (size_t i = 0; i < instants.size(); ++i) {
        const CDateTime value(instants[i]);
        const std::vector<std::string> want = testsupport::SplitFields(expected[i]);
        ASSERT_EQ(3u, want.size()) << expected[i];
        SCOPED_TRACE(want[0]);
        EXPECT_EQ(want[0], value.ToString(kIsoFormat));
        EXPECT_EQ(want[1], value.ToString(kRfcFormat));
        EXPECT_EQ(instants[i], CDateTime::Parse(want[0], kIsoFormat).GetRaw());
        EXPECT_EQ(instants[i], CDateTime::FromIso8601(want[0]).GetRaw());
        EXPECT_EQ(instants[i], CDateTime::fromString(want[1], util::ERfc1123).GetRaw());
        MemoryStream stream;
        value.Serialize(stream);
        std::string hex;
        for (unsigned char byte : stream.bytes) {
            static const char digits[] = "0123456789abcdef";
            hex += digits[byte >> 4];
            hex += digits[byte & 15];
        }
        EXPECT_EQ(want[2], hex);
    }
}

// Field normalisation of FromSystemTime and Parse against calendar.timegm, which normalises days,
// hours, minutes and seconds the same way.
TEST(DateTimeCrossCheck, NormalisedFieldsAgreeWithCalendarTimegm) {
    std::mt19937 random(7);
    auto pick = [&](int from, int to) { return std::uniform_int_distribution<int>(from, to)(random); };
    std::vector<util::SSystemTime> records;
    std::string input;
    for (int i = 0; i < 600; ++i) {
        util::SSystemTime r;
        r.year = static_cast<uint16_t>(pick(1900, 9998));
        r.month = static_cast<uint16_t>(pick(1, 12));
        const bool wild = i % 3 == 0;  // every third record has fields out of their range
        r.day = static_cast<uint16_t>(wild ? pick(1, 400) : pick(1, 31));
        r.hour = static_cast<uint16_t>(wild ? pick(0, 9999) : pick(0, 23));
        r.minute = static_cast<uint16_t>(wild ? pick(0, 9999) : pick(0, 59));
        r.second = static_cast<uint16_t>(wild ? pick(0, 65535) : pick(0, 59));
        records.push_back(r);
        std::ostringstream line;
        line << r.year << ' ' << r.month << ' ' << r.day << ' ' << r.hour << ' ' << r.minute << ' '
             << r.second << '\n';
        input += line.str();
    }
    const std::vector<std::string> expected = testsupport::PythonOracle(R"(
import calendar, sys
for line in sys.stdin:
    print(calendar.timegm(tuple(int(f) for f in line.split()) + (0, 0, 0)))
)",
                                                                        input, records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        const util::SSystemTime& r = records[i];
        const int64_t want = std::stoll(expected[i]);
        EXPECT_EQ(want, CDateTime::FromSystemTime(r).GetRaw()) << expected[i];
        if (r.hour < 24 && r.minute < 60 && r.second < 61 && r.day <= 31) {
            char text[64];
            std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", r.year, r.month, r.day, r.hour,
                          r.minute, r.second);
            EXPECT_EQ(want, CDateTime::Parse(text, "%Y-%m-%d %H:%M:%S").GetRaw()) << text;
        }
    }
}

// ISO 8601 texts with and without offsets against datetime.fromisoformat.
TEST(DateTimeCrossCheck, Iso8601OffsetsAgreeWithFromisoformat) {
    const std::vector<int64_t> instants = Instants(k1900 + 86400, k9999End - 86400, 1200);
    std::mt19937 random(11);
    std::vector<std::string> texts;
    std::string input;
    for (size_t i = 0; i < instants.size(); ++i) {
        const int quarterHours = std::uniform_int_distribution<int>(-56, 56)(random);
        const int offset = quarterHours * 900;
        const int hours = std::abs(offset) / 3600;
        const int minutes = std::abs(offset) % 3600 / 60;
        const char sign = offset < 0 ? '-' : '+';
        std::string text = CDateTime(instants[i] + offset).ToString(kIsoFormat);
        char zone[16];
        switch (i % 5) {
            case 0:
                std::snprintf(zone, sizeof zone, "%c%02d:%02d", sign, hours, minutes);
                break;
            case 1:
                std::snprintf(zone, sizeof zone, "%c%02d%02d", sign, hours, minutes);
                break;
            case 2:
                std::snprintf(zone, sizeof zone, "%c%02d", sign, hours);
                text = CDateTime(instants[i] + (offset < 0 ? -hours : hours) * 3600).ToString(kIsoFormat);
                break;
            case 3:
                std::snprintf(zone, sizeof zone, "Z");
                break;
            default:
                zone[0] = '\0';
                break;
        }
        texts.push_back(text + zone);
        input += texts.back() + "\n";
    }
    const std::vector<std::string> expected = testsupport::PythonOracle(R"(
import calendar, sys
from datetime import datetime
for line in sys.stdin:
    dt = datetime.fromisoformat(line.strip())
    print(calendar.timegm(dt.utctimetuple() if dt.tzinfo else dt.timetuple()))
)",
                                                                        input, texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(std::stoll(expected[i]), CDateTime::FromIso8601(texts[i]).GetRaw()) << texts[i];
    }
}

// Local readings under zones with and without daylight saving against Python's zoneinfo (its own
// reader of the zone files, not the C library's).
TEST(DateTimeCrossCheck, LocalReadingsAgreeWithZoneinfo) {
    const std::vector<int64_t> instants = Instants(1, 4102444800, 800);  // 1970..2100
    std::string input;
    for (int64_t t : instants)
        input += std::to_string(t) + "\n";
    for (const char* zoneName :
         {"UTC", "Europe/Berlin", "America/New_York", "Asia/Kolkata", "Australia/Lord_Howe"}) {
        SCOPED_TRACE(zoneName);
        ScopedTimeZone zone(zoneName);
        const std::vector<std::string> expected =
            testsupport::PythonOracle(R"(
import sys
from datetime import datetime
from zoneinfo import ZoneInfo
zone = ZoneInfo(sys.argv[1])
for line in sys.stdin:
    t = int(line)
    dt = datetime.fromtimestamp(t, zone)
    offset = int(dt.utcoffset().total_seconds())
    ctime = '%s %2d %s' % (dt.strftime('%a %b'), dt.day, dt.strftime('%H:%M:%S %Y'))
    print(dt.strftime('%Y-%m-%d %H:%M:%S'), offset, t + offset, ctime, sep='|')
)",
                                      input, instants.size(), {zoneName});
        for (size_t i = 0; i < instants.size(); ++i) {
            const int64_t t = instants[i];
            const std::vector<std::string> want = testsupport::SplitFields(expected[i]);
            ASSERT_EQ(4u, want.size()) << expected[i];
            SCOPED_TRACE(t);
            EXPECT_EQ(want[0], CDateTime(t).ToLocalString("%Y-%m-%d %H:%M:%S"));
            EXPECT_EQ(std::stol(want[1]), util::GetUtcOffsetSeconds(t));
            EXPECT_EQ(std::stoll(want[2]), CDateTime(t).ToLocal().GetRaw());
            EXPECT_EQ(want[3] + "\n", util::CTimeToString(t));
        }
    }
}

}  // namespace
