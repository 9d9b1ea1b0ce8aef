/*
 * Checks the exact log lines and sink frames that the error reports produce. Tails cuts each
 * captured line down to section name, tag and body, so the expected texts hold no time or thread;
 * the unnamed section shows up as nine blanks before the bar. Two tests let core code raise an
 * internal error and a warning, which must arrive in the same log.
 */
#include "logging/error_reports.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "core/exc/internal_error.h"
#include "core/time/date_time.h"
#include "logging/log_capture.h"
#include "logging/test_support.h"

namespace logging {
namespace {

std::vector<std::string> Tails(const log_capture_t& capture) {
    std::vector<std::string> tails;
    for (const auto& line : capture.GetLines()) {
        const auto parts = testing::ParseLine(line);
        // EXPECT rather than ASSERT, since ASSERT returns without a value and this function has to
        // return one; a line that cannot be parsed is kept whole.
        EXPECT_TRUE(parts) << line;
        tails.push_back(parts ? parts->name + "| " + parts->tag + parts->body : line);
    }
    return tails;
}

TEST(LogErrorTest, FormsWriteSeparateErrorLinesWithTheEmptyPrefix) {
    const std::runtime_error e("the cause");
    struct SCase {
        const char* what;
        std::function<void()> report;
        std::vector<std::string> expected;
    };
    const std::vector<SCase> cases = {
        {"exception", [&] { LogError(e); }, {"         | ERR |the cause"}},
        {"text",
         [&] { LogError("Failed to go on.", e); },
         {"         | ERR |Failed to go on.", "         | ERR |the cause"}},
        {"placeholders",
         [&] { LogError("%2 before %1, %3 stays", "one", "two", e); },
         {"         | ERR |two before one, %3 stays", "         | ERR |the cause"}},
        {"three placeholders",
         [&] { LogError("%1%2%3", "a", "b", "c", e); },
         {"         | ERR |abc", "         | ERR |the cause"}},
        {"wide text",
         [&] { LogError(std::wstring(L"wide text"), e); },
         {"         | ERR |wide text", "         | ERR |the cause"}},
        {"wide placeholders",
         [&] { LogError(std::wstring(L"[%1|%2]"), L"x", L"y", e); },
         {"         | ERR |[x|y]", "         | ERR |the cause"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new capture for each case, so the lines of earlier cases do not count.
        const log_capture_t capture;
        c.report();
        EXPECT_EQ(Tails(capture), c.expected);
    }
}

TEST(LogErrorTest, StackTraceFollowsTheText) {
    const log_capture_t capture;
    LogErrorWithStackTrace("Inconsistent state.");
    const auto lines = Tails(capture);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "         | ERR |Inconsistent state.");
    EXPECT_EQ(lines[1], "         | >>  |Stack:");
    // The first 16 characters are the nine blanks, "| " and the tag ">>  |"; the frame text after
    // them depends on the build and is not compared.
    EXPECT_EQ(lines[2].substr(0, 16), "         | >>  |");
}

TEST(LogErrorTest, InternalErrorsOfCoreReachTheProcessLog) {
    const log_capture_t capture;
    // Creating the exception object is enough to log it; nothing is thrown here.
    const exc::COrselInternalError error("Broken rule");
    const auto lines = Tails(capture);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "         | ERR |Broken rule");
}

TEST(LogErrorTest, WarningsOfCoreReachTheProcessLog) {
    const log_capture_t capture;
    util::CDateTime::FromIso8601("2024-01-01T12:00:00+0x:00");
    EXPECT_EQ(Tails(capture),
              std::vector<std::string>{
                  "         | WARN|Cannot get timezone from DateTime string: '2024-01-01T12:00:00+0x:00'"});
}

// A global, because the sink is a plain function pointer and cannot carry state.
std::vector<std::string> g_frames;
void RecordFrame(const std::string& text) {
    g_frames.push_back(text);
}

TEST(OutputErrorTest, FramesJoinTextAndCauseAsStated) {
    SetOutputErrorSink(&RecordFrame);
    const std::runtime_error e("cause");
    const log_capture_t capture;
    OutputError("plain");
    OutputError(e);
    OutputError("text:", e);
    LogAndOutputError(e);
    LogAndOutputError("context", e);
    LogAndOutputError("%1 and %2", "a", "b", e);
    // Restored before the checks, so RecordFrame does not stay installed for tests that follow.
    SetOutputErrorSink(nullptr);
    EXPECT_EQ(g_frames, (std::vector<std::string>{"plain", "cause", "text:cause", "cause", "context\ncause",
                                                  "a and b\ncause"}));
    // Five lines: OutputError alone logs nothing, LogAndOutputError(e) logs one, and the two calls
    // with a text log two each.
    EXPECT_EQ(Tails(capture), (std::vector<std::string>{"         | ERR |cause", "         | ERR |context",
                                                        "         | ERR |cause", "         | ERR |a and b",
                                                        "         | ERR |cause"}));
}

}  // namespace
}  // namespace logging
