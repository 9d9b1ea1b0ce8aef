#include "cmdargs/version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmdargs/testing/failure_of.h"
#include "core/format/format_message.h"
#include "io/testing/log_lines.h"
#include "logging/log_capture.h"

namespace {

using pqx::testutil::FailureOf;

std::string Added(const std::string& text) {
    return "\n--tr:SVersion: Failed to parse string [" + text + "].";
}

TEST(VersionTest, ParseTable) {
    struct Case {
        std::string text;
        SVersion expected;
    };
    const std::vector<Case> cases = {
        {"6.0.5", {6, 0, 5, 0}},
        {"1,2 3.4", {1, 2, 3, 4}},
        {"7", {7, 0, 0, 0}},
        {"4.2-rc1", {4, 2, 0, 0}},
        {"65535.0.0.65535", {65535, 0, 0, 65535}},
        {"12abc.3", {12, 3, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SVersion::Parse(c.text), c.expected);
    }
}

TEST(VersionTest, ParseFailures) {
    const std::string notNumber = "Cannot convert string value to unsigned integer. Given string: [";
    struct Case {
        std::string text;
        std::string first;  // the first part of the failure
    };
    const std::vector<Case> cases = {
        {"", "String is empty."},
        {"1..2", notNumber + "]."},
        {" 1.2", notNumber + "]."},
        {"1.2.", notNumber + "]."},
        {"1.x", notNumber + "x]."},
        {"1.2.3.4.5", "Invalid string [1.2.3.4.5] format."},
        {"70000", "Unable to cast value from [j] to [t]. Value: [70000]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string failure = FailureOf([&] { SVersion::Parse(c.text); });
        EXPECT_EQ(failure.rfind(c.first, 0), 0u) << failure;
        EXPECT_NE(failure.find(Added(c.text)), std::string::npos) << failure;
    }
}

TEST(VersionTest, TryParseLogsAndKeepsTheValue) {
    logging::log_capture_t log;
    SVersion out(9, 9, 9, 9);
    EXPECT_FALSE(SVersion::TryParse("1..2", out));
    EXPECT_EQ(out, SVersion(9, 9, 9, 9));
    EXPECT_EQ(iotest::LinesWith(log, "ERR |").size(), 1u) << log.GetText();
    EXPECT_EQ(iotest::LinesWith(log, "SVersion: Failed to parse string [1..2].").size(), 1u) << log.GetText();

    EXPECT_TRUE(SVersion::TryParse("6.0.5", out));
    EXPECT_EQ(out, SVersion(6, 0, 5, 0));
}

TEST(VersionTest, TextAndOrder) {
    EXPECT_EQ(SVersion().ToString(), "0.0.0.0");
    EXPECT_TRUE(SVersion().IsEmpty());
    EXPECT_FALSE(SVersion(0, 0, 0, 1).IsEmpty());
    EXPECT_EQ(SVersion(6, 0, 5, 0).ToString(), "6.0.5.0");
    EXPECT_EQ(FormatMessage("v%1", SVersion(1, 2, 3, 4)), "v1.2.3.4");

    const SVersion v(1, 2, 3, 4);
    EXPECT_EQ(v.Compare(SVersion(1, 2, 3, 5)), -1);
    EXPECT_EQ(v.Compare(SVersion(1, 1, 65535, 65535)), 1);
    EXPECT_EQ(v.Compare(SVersion(1, 2, 3, 4)), 0);
    EXPECT_EQ(SVersion(2, 0, 0, 0).Compare(SVersion(1, 65535, 65535, 65535)), 1);
    EXPECT_TRUE(v < SVersion(1, 2, 3, 5));
    EXPECT_TRUE(v <= SVersion(1, 2, 3, 4));
    EXPECT_TRUE(v > SVersion(1, 1, 65535, 65535));
    EXPECT_TRUE(v >= SVersion(1, 2, 3, 4));
    EXPECT_TRUE(v == SVersion(1, 2, 3, 4));
    EXPECT_TRUE(SVersion(1, 2, 0, 0).IsSameMajorMinor(SVersion(1, 2, 9, 9)));
    EXPECT_FALSE(SVersion(1, 2, 0, 0).IsSameMajorMinor(SVersion(1, 3, 0, 0)));
}

}  // namespace
