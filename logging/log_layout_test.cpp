#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <sstream>
#include <stdexcept>

#include "logging/log.h"
#include "logging/log_section.h"
#include "logging/receiver/memory_log_file.h"
#include "logging/test_support.h"
#include "logging/trace.h"
#include "tests/support/run_command.h"

namespace logging {
namespace {

// The layout of a process log line as a regular expression of Python's re module; each line is
// printed back as its fields separated by "|" characters of their own: stamp, id, name, tag, body.
const char* const kCheckLayout = R"py(
import re, sys
layout = re.compile(
    r"(\[\d{2}\.\d{2}\.\d{4} \d{2}:\d{2}:\d{2}\.\d{3}\] |TIME ---)"
    r"<( {0,}\d+)> "
    r"(.{9})\| "
    r"(WARN\||ERR \||>>  \|)?"
    r"(.*)")
for line in sys.stdin.read().split("\n")[:-1]:
    match = layout.fullmatch(line)
    if not match or len(match.group(2)) < 6:
        print("NO MATCH:" + line)
        continue
    print("\x1f".join(match.group(i) or "" for i in range(1, 6)))
)py";

TEST(LogLayoutTest, RealOutputMatchesTheLayoutExpression) {
    const auto receiver = boost::make_shared<receiver::memory_log_file_t>();
    const auto log = boost::make_shared<log_t>(receiver);
    const log_section_t named("a-name-longer-than-nine", log);
    const log_section_t unnamed("", log);
    {
        trace_t scope(named, "scope");
        named.Message("indented message");
        named.Warning("warning\ncontinued");
        unnamed.Error("error\nsecond\nthird");
        unnamed.Info("");
        scope.Ok();
    }
    const std::string text = receiver->GetText();
    const auto result = testsupport::RunPython(kCheckLayout, {}, text);
    ASSERT_EQ(result.exitCode, 0) << result.err;

    std::vector<std::string> checked;
    std::istringstream out(result.out);
    for (std::string line; std::getline(out, line);) {
        std::string joined;
        std::istringstream fields(line);
        std::vector<std::string> parts;
        for (std::string field; std::getline(fields, field, '\x1f');)
            parts.push_back(field);
        ASSERT_EQ(parts.size(), 5u) << line;
        checked.push_back(parts[2] + "| " + parts[3] + parts[4]);
    }
    EXPECT_EQ(checked, (std::vector<std::string>{
                           "a-name-lo| scope",
                           "a-name-lo|   indented message",
                           "a-name-lo| WARN|warning",
                           "a-name-lo| >>  |continued",
                           "         | ERR |error",
                           "         | >>  |second",
                           "         | >>  |third",
                           "         |   ",
                           "a-name-lo| scope ok.",
                       }));
    // The C++ parser used by the other tests reads the same fields.
    for (const auto& line : receiver->GetLines())
        EXPECT_TRUE(testing::ParseLine(line)) << line;
}

}  // namespace
}  // namespace logging
