/*
 * Checks the text for fixed seconds in two zones, the shape of the current time and the marker for
 * an unconvertible second.
 */
#include "logging/files/log_time_stamp_text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <limits>

#include "tests/support/scoped_time_zone.h"

namespace {

TEST(LogTimeStampText, LocalTimeToTheSecond) {
    testsupport::ScopedTimeZone zone("UTC");
    EXPECT_EQ(util::GetLogTimeStampText(0), "01.01.1970 00:00:00");
    EXPECT_EQ(util::GetLogTimeStampText(1709210096), "29.02.2024 12:34:56");
    const std::string now = util::GetLogTimeStampText();
    // The current time has no fixed text to compare with, so a 0 here stands for any digit and the
    // other characters must match.
    const std::string shape = "00.00.0000 00:00:00";
    ASSERT_EQ(now.size(), shape.size()) << now;
    for (std::size_t i = 0; i < shape.size(); ++i)
        EXPECT_EQ(
            shape[i] == '0' ? std::isdigit(static_cast<unsigned char>(now[i])) != 0 : now[i] == shape[i],
            true)
            << now;
}

TEST(LogTimeStampText, FollowsTheLocalZone) {
    testsupport::ScopedTimeZone zone("Europe/Berlin");
    // Berlin is one hour ahead of UTC in February.
    EXPECT_EQ(util::GetLogTimeStampText(1709210096), "29.02.2024 13:34:56");
}

TEST(LogTimeStampText, UnconvertibleTimeIsMarked) {
    EXPECT_EQ(util::GetLogTimeStampText(std::numeric_limits<std::time_t>::max()), "TIME ---");
}

}  // namespace
