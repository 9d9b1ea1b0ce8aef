#include "logging/time_stamp.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <boost/make_shared.hpp>
#include <optional>
#include <sstream>

#include "logging/log.h"
#include "logging/log_section.h"
#include "logging/receiver/memory_log_file.h"
#include "logging/test_support.h"
#include "tests/support/run_command.h"

namespace logging::format {
namespace {

// Parses each argument's leading time stamp back with strptime and prints it as milliseconds
// since 1970, read as local time in the zone of the TZ variable.
const char* const kParseStamps = R"(
import datetime, sys, time
for line in sys.argv[1:]:
    stamp = line[:26]
    parsed = datetime.datetime.strptime(stamp, "[%d.%m.%Y %H:%M:%S.%f] ")
    print(int(time.mktime(parsed.timetuple())) * 1000 + parsed.microsecond // 1000)
)";

std::vector<std::int64_t> ParseStamps(const std::vector<std::string>& lines) {
    const auto result = testsupport::RunPython(kParseStamps, lines);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::int64_t> millis;
    std::istringstream out(result.out);
    for (std::int64_t value; out >> value;)
        millis.push_back(value);
    return millis;
}

// A zone with daylight saving, given as a rule so that no zone files are needed.
class TimeStampTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* former = getenv("TZ");
        if (former) m_formerTz = former;
        setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
        tzset();
    }
    void TearDown() override {
        SetTimeStampSource(nullptr, nullptr);
        if (m_formerTz)
            setenv("TZ", m_formerTz->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

    std::string WriteOneLine() {
        const auto receiver = boost::make_shared<receiver::memory_log_file_t>();
        const log_section_t section("stamp", boost::make_shared<log_t>(receiver));
        section.Message("text");
        const auto lines = receiver->GetLines();
        EXPECT_EQ(lines.size(), 1u);
        return lines.empty() ? std::string() : lines.front();
    }

    std::optional<std::string> m_formerTz;
};

TEST_F(TimeStampTest, RealClockStampParsesBackToTheMomentOfWriting) {
    // time() reads a coarser clock than the log's and may still show the previous second.
    const auto nowMs = [] {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    };
    const std::int64_t before = nowMs();
    const std::string line = WriteOneLine();
    const std::int64_t after = nowMs();
    ASSERT_TRUE(testing::ParseLine(line)) << line;
    const auto millis = ParseStamps({line});
    ASSERT_EQ(millis.size(), 1u);
    EXPECT_GE(millis[0], before);
    EXPECT_LE(millis[0], after);
}

std::time_t g_fixedSeconds = 0;
bool FixedClock(timeval& now) {
    now.tv_sec = g_fixedSeconds;
    now.tv_usec = 999999;
    return true;
}

TEST_F(TimeStampTest, LocalTimeFollowsDaylightSavingOfTheInstant) {
    struct SInstant {
        std::time_t seconds;
        const char* localStamp;
    };
    const std::vector<SInstant> instants = {
        {1704283199, "[03.01.2024 06:59:59.999] "},  // 2024-01-03 11:59:59 UTC, EST
        {1719835200, "[01.07.2024 08:00:00.999] "},  // 2024-07-01 12:00:00 UTC, EDT
        {946702800, "[01.01.2000 00:00:00.999] "},   // the first second of 2000 in New York
    };
    std::vector<std::string> lines;
    for (const auto& instant : instants) {
        g_fixedSeconds = instant.seconds;
        SetTimeStampSource(&FixedClock, nullptr);  // the default local-time conversion
        lines.push_back(WriteOneLine());
        EXPECT_EQ(lines.back().substr(0, 26), instant.localStamp);
    }
    const auto millis = ParseStamps(lines);
    ASSERT_EQ(millis.size(), instants.size());
    for (std::size_t i = 0; i < instants.size(); ++i)
        EXPECT_EQ(millis[i], static_cast<std::int64_t>(instants[i].seconds) * 1000 + 999);
}

}  // namespace
}  // namespace logging::format
