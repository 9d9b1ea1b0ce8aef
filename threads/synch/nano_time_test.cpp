/*
 * Checks CNanoTime on three sides: how the factories scale their units, how differences and
 * comparisons treat order and missing operands, and how the current time is read. The clock test
 * first pins the wall clock, so that exact values can be expected, then brackets a real reading
 * between two system ones.
 */
#include "threads/synch/nano_time.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstdint>
#include <limits>

#include "core/time/wall_clock.h"
#include "tests/support/failure_of.h"

namespace {

using synch::CNanoTime;

// Cuts the seconds to 32 bits, the same wrap the clock test expects of CNanoTime, so that the two
// stay comparable past 2106. The largest result is near 4.3e18 and fits in 64 bits.
uint64_t Nanoseconds(const timeval& time) {
    return static_cast<uint64_t>(static_cast<uint32_t>(time.tv_sec)) * 1000000000ULL +
           static_cast<uint64_t>(time.tv_usec) * 1000ULL;
}

TEST(NanoTimeTest, FactoriesScaleInSixtyFourBits) {
    struct Case {
        boost::shared_ptr<CNanoTime> time;
        uint64_t value;
    };
    // The -1 case wraps: -1 * 1000000000 modulo 2^64 is the maximum less 999999999.
    const Case cases[] = {
        {CNanoTime::FromHours(1), 3600000000000ULL},
        {CNanoTime::FromMinutes(1), 60000000000ULL},
        {CNanoTime::FromSeconds(2), 2000000000ULL},
        {CNanoTime::FromMilliseconds(1500), 1500000000ULL},
        {CNanoTime::FromMicroseconds(7), 7000ULL},
        {CNanoTime::FromNanoseconds(9), 9ULL},
        {CNanoTime::FromNanoseconds(std::numeric_limits<uint64_t>::max()),
         std::numeric_limits<uint64_t>::max()},
        {CNanoTime::FromHours(1000000), 3600000000000000000ULL},  // beyond 32 bits
        {CNanoTime::FromSeconds(-1),
         std::numeric_limits<uint64_t>::max() - 999999999},  // widened with its sign
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.value, c.time->Get());
    // The fraction must survive: a whole-number division would give 1.
    EXPECT_DOUBLE_EQ(1.5, CNanoTime::FromMilliseconds(1500)->GetSeconds());
}

TEST(NanoTimeTest, DiffIsAbsoluteAndCompareIsUnsigned) {
    const auto three = CNanoTime::FromNanoseconds(3);
    const auto five = CNanoTime::FromNanoseconds(5);
    EXPECT_EQ(2u, CNanoTime::Diff(five, three)->Get());
    EXPECT_EQ(2u, CNanoTime::Diff(three, five)->Get());
    EXPECT_EQ(0u, CNanoTime::Diff(five, five)->Get());
    EXPECT_EQ(-1, three->Compare(five));
    EXPECT_EQ(1, five->Compare(three));
    EXPECT_EQ(0, five->Compare(CNanoTime::FromNanoseconds(5)));
    // Read as unsigned, -1 second is close to 2^64, so it ranks above 5 nanoseconds.
    EXPECT_EQ(1, CNanoTime::FromSeconds(-1)->Compare(five));
    EXPECT_EQ("CNanoTime: Failed to compare: no time was given.",
              testsupport::FailureOf([&] { five->Compare({}); }));
    EXPECT_EQ("CNanoTime: Failed to subtract: no time was given.",
              testsupport::FailureOf([&] { CNanoTime::Diff({}, five); }));
}

TEST(NanoTimeTest, NowReadsTheWallClockToTheMicrosecond) {
    {
        util::ScopedFixedWallClock clock(1700000000, 123456);
        EXPECT_EQ(1700000000123456000ULL, CNanoTime::Now()->Get());
        // A default-constructed time stays zero until Update reads the clock.
        CNanoTime time;
        EXPECT_EQ(0u, time.Get());
        time.Update();
        EXPECT_EQ(1700000000123456000ULL, time.Get());
    }
    {
        // Past 2106 the seconds wrap at 32 bits.
        util::ScopedFixedWallClock clock(int64_t{1} << 32 | 5, 0);
        // 2^32 + 5 seconds keeps only its low 32 bits, 5, hence 5000000000 ns.
        EXPECT_EQ(5000000000ULL, CNanoTime(CNanoTime::kNow).Get());
    }
    // The real clock lies between two gettimeofday readings (unless the clock is set back).
    timeval before{};
    timeval after{};
    gettimeofday(&before, nullptr);
    const uint64_t now = CNanoTime::Now()->Get();
    gettimeofday(&after, nullptr);
    // The bounds are inclusive, since the readings may fall in the same microsecond.
    EXPECT_LE(Nanoseconds(before), now);
    EXPECT_GE(Nanoseconds(after), now);
    EXPECT_EQ(0u, now % 1000);
}

}  // namespace
