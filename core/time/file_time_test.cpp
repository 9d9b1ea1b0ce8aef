#include "core/time/file_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/time/wall_clock.h"
#include "tests/support/failure_of.h"
#include "tests/support/python_oracle.h"
#include "tests/support/scoped_time_zone.h"

namespace {

using testsupport::FailureOf;
using util::CFileTime;

constexpr uint64_t kEpoch = 116444736000000000ULL;

CFileTime Halves(uint32_t high, uint32_t low) {
    return CFileTime(static_cast<uint64_t>(high) << 32 | low);
}

TEST(FileTimeTest, ConversionsCountFrom1601) {
    EXPECT_EQ(kEpoch, util::UnixTimeToFileTime(0));
    EXPECT_EQ(kEpoch + 10000000, util::UnixTimeToFileTime(1));
    EXPECT_EQ(0u, util::UnixTimeToFileTime(-11644473600));  // 1601-01-01
    EXPECT_EQ(kEpoch + 10, util::TimevalToFileTime(timeval{0, 1}));
    EXPECT_EQ(kEpoch + 17139763200000000ULL + 9999990, util::TimevalToFileTime(timeval{1713976320, 999999}));
    EXPECT_EQ(1999u, util::TimespecToMilliseconds(timespec{1, 999999999}));
    EXPECT_EQ(1999999u, util::TimespecToMicroseconds(timespec{1, 999999999}));

    EXPECT_EQ(11644473600u, CFileTime(kEpoch).GetSeconds());
    EXPECT_EQ(1u, CFileTime(15000).GetMilliseconds());
    EXPECT_EQ(0u, CFileTime(9999).GetMilliseconds());
}

TEST(FileTimeTest, HalvesAreLowFirstAndCompareHighFirst) {
    const CFileTime value = Halves(1, 2);
    EXPECT_EQ(2u, value.GetLowPart());
    EXPECT_EQ(1u, value.GetHighPart());
    unsigned char bytes[8];
    std::memcpy(bytes, &value, sizeof bytes);
    EXPECT_EQ((std::vector<unsigned char>{2, 0, 0, 0, 1, 0, 0, 0}),
              std::vector<unsigned char>(bytes, bytes + 8));

    EXPECT_TRUE(Halves(7, 0xFFFFFFFF) > Halves(7, 0));  // the low halves compare unsigned
    EXPECT_TRUE(Halves(1, 0) > Halves(0, 0xFFFFFFFF));  // the high halves decide first
    EXPECT_TRUE(Halves(0, 0xFFFFFFFF) < Halves(1, 0));
    EXPECT_TRUE(Halves(1, 0) <= Halves(1, 0));
    EXPECT_TRUE(Halves(1, 0) == CFileTime(1ULL << 32));
    EXPECT_FALSE(Halves(1, 0) == Halves(0, 1));
}

TEST(FileTimeTest, ArithmeticWrapsModulo64Bits) {
    CFileTime time(kEpoch);
    EXPECT_EQ(kEpoch + 15000 * 10000, time.AddMilliseconds(15000).GetTicks());
    EXPECT_EQ(kEpoch, time.SubtractMilliseconds(15000).GetTicks());
    EXPECT_EQ(kEpoch - 10000000, time.SubtractSeconds(1).GetTicks());
    // The low half carries into the high half.
    EXPECT_EQ(Halves(1, 9999), Halves(0, 0xFFFFFFFF).AddMilliseconds(1));
    EXPECT_EQ(UINT64_MAX - 9999, CFileTime(0).SubtractMilliseconds(1).GetTicks());
}

TEST(FileTimeTest, RawTextReadsBothHalvesBeforeStoringEither) {
    EXPECT_EQ("1:2", Halves(1, 2).ToRawString());
    EXPECT_EQ("4294967295:0", Halves(0xFFFFFFFF, 0).ToRawString());

    struct Case {
        const char* text;
        std::string failure;
        uint32_t high;
        uint32_t low;
    };
    const std::string noNumber = "Cannot convert string value to unsigned integer. Given string: [";
    const Case cases[] = {
        {"1:2", testsupport::kNoFailure, 1, 2},
        {"7", testsupport::kNoFailure, 7, 7},
        {" 12:34 rest", testsupport::kNoFailure, 12, 34},
        {"7:", noNumber + "].", 3, 4},
        {"x:5", noNumber + "x].", 3, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CFileTime value = Halves(3, 4);
        EXPECT_EQ(c.failure, FailureOf([&] { value.FromRawString(c.text); }));
        EXPECT_EQ(c.high, value.GetHighPart());
        EXPECT_EQ(c.low, value.GetLowPart());
    }
}

TEST(FileTimeTest, NowFollowsTheWallClockAndNowLocalAddsTheZonesOffset) {
    struct Case {
        const char* zone;
        std::time_t now;
        int64_t offset;
    };
    const Case cases[] = {
        {"Europe/Berlin", 1705320000, 3600},  // January
        {"Europe/Berlin", 1721044800, 7200},  // July, daylight saving
        {"America/New_York", 1721044800, -14400},
        {"UTC", 1721044800, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.now));
        testsupport::ScopedTimeZone zone(c.zone);
        util::ScopedFixedWallClock clock(c.now, 123456);
        const CFileTime utc = CFileTime::Now();
        EXPECT_EQ(util::UnixTimeToFileTime(c.now) + 1234560, utc.GetTicks());
        EXPECT_EQ(c.offset * 10000000,
                  static_cast<int64_t>(CFileTime::NowLocal().GetTicks() - utc.GetTicks()));
    }
}

// Ticks spread over 1601..9999 and edges against Python's datetime(1601, 1, 1) plus the ticks as
// microseconds.
TEST(FileTimeCrossCheck, UtcTextAgreesWithPython) {
    EXPECT_EQ("1/1/1601 00:00:00", CFileTime(0).ToString());
    EXPECT_EQ("1/1/1970 00:00:00", CFileTime(kEpoch).ToString());
    std::vector<uint64_t> ticks = {0, 9999999, 10000000, kEpoch - 1, kEpoch, 2650467743999999999ULL};
    std::mt19937_64 random(1601);
    std::uniform_int_distribution<uint64_t> spread(0, 2650467743999999999ULL);  // up to 9999-12-31
    while (ticks.size() < 1000)
        ticks.push_back(spread(random));
    std::string input;
    for (uint64_t t : ticks)
        input += std::to_string(t) + "\n";
    const std::vector<std::string> expected = testsupport::PythonOracle(R"(
import sys
from datetime import datetime, timedelta
for line in sys.stdin:
    d = datetime(1601, 1, 1) + timedelta(microseconds=int(line) // 10)
    print('%d/%d/%d %02d:%02d:%02d' % (d.day, d.month, d.year, d.hour, d.minute, d.second))
)",
                                                                        input, ticks.size());
    for (size_t i = 0; i < ticks.size(); ++i)
        EXPECT_EQ(expected[i], CFileTime(ticks[i]).ToString()) << ticks[i];
}

}  // namespace
