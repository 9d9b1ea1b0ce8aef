#include "logging/files/log_time_stamp_text.h"

#include <gtest/gtest.h>

#include <limits>
#include <regex>

#include "tests/support/scoped_time_zone.h"

namespace {

TEST(LogTimeStampText, LocalTimeToTheSecond) {
    testsupport::ScopedTimeZone zone("UTC");
    EXPECT_EQ(util::GetLogTimeStampText(0), "01.01.1970 00:00:00");
    EXPECT_EQ(util::GetLogTimeStampText(1709210096), "29.02.2024 12:34:56");
    EXPECT_TRUE(std::regex_match(util::GetLogTimeStampText(),
                                 std::regex(R"(\d{2}\.\d{2}\.\d{4} \d{2}:\d{2}:\d{2})")));
}

TEST(LogTimeStampText, FollowsTheLocalZone) {
    testsupport::ScopedTimeZone zone("Europe/Berlin");
    EXPECT_EQ(util::GetLogTimeStampText(1709210096), "29.02.2024 13:34:56");
}

TEST(LogTimeStampText, UnconvertibleTimeIsMarked) {
    EXPECT_EQ(util::GetLogTimeStampText(std::numeric_limits<std::time_t>::max()), "TIME ---");
}

}  // namespace
