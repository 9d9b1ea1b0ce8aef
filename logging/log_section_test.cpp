/*
 * Checks the exact lines that log sections produce: tags, indent, exception text, masking and
 * errno. The fixture chains a memory receiver, a log on top of it and a section named "sect", and
 * its tests mostly compare the receiver's line tails with literal text. The last two tests look at
 * the process log instead, through a log_capture_t created before the writes it should see.
 */
#include "logging/log_section.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cerrno>
#include <functional>
#include <stdexcept>
#include <thread>

#include "core/exc/runtime_exc.h"
#include "core/util/thread_id.h"
#include "logging/log.h"
#include "logging/log_capture.h"
#include "logging/log_section_conditional.h"
#include "logging/receiver/memory_log_file.h"
#include "logging/test_support.h"
#include "logging/trace.h"

namespace logging {
namespace {

// An exception whose what() has no text.
class null_what_t : public std::exception {
public:
    // The null drives the sections into their branches for exceptions without a text.
    const char* what() const noexcept override { return nullptr; }
};

class LogSectionTest : public ::testing::Test {
protected:
    std::vector<std::string> Lines() const { return testing::LineTails(m_receiver->GetLines()); }

    // Declaration order matters: members are initialized top to bottom, and the log needs the
    // receiver as the section needs the log.
    boost::shared_ptr<receiver::memory_log_file_t> m_receiver =
        boost::make_shared<receiver::memory_log_file_t>();
    boost::shared_ptr<log_t> m_log = boost::make_shared<log_t>(m_receiver);
    log_section_t m_section{"sect", m_log};
};

TEST_F(LogSectionTest, LevelsIndentAndTags) {
    const trace_t scope(true, m_section, "quiet scope");  // one indent level, no lines
    m_section.Message("message");
    m_section.Info("info");
    m_section.Debug("debug is dropped");
    m_section.Debug(0, "at any indent");
    // An explicit indent replaces the thread's level instead of adding to it: 3 levels of two
    // spaces give 6, though the scope has already set level 1.
    m_section.Message(3, "explicit indent");
    m_section.Warning("warning\nsecond");
    m_section.Error("error");
    m_section.MessageFmt("formatted %1 and %2", 1, "two");
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           "sect     |   message",
                           "sect     |   info",
                           "sect     |       explicit indent",
                           "sect     | WARN|warning",
                           "sect     | >>  |second",
                           "sect     | ERR |error",
                           "sect     | formatted 1 and two",
                       }));
}

// Runs the warning and error forms on exceptions with and without a text. std::runtime_error holds
// no thread id, so its error says [n/a]; exc::runtime_exc_t names the thread that constructed it.
TEST_F(LogSectionTest, ExceptionForms) {
    const std::runtime_error foreign("foreign failure");
    const exc::runtime_exc_t ours("our failure");
    std::uint64_t otherThread = 0;
    boost::shared_ptr<exc::exc_base_t> madeElsewhere;
    // The join ends the thread before otherThread and madeElsewhere are read, so there is no race.
    // The exception is then logged from the test's thread, so the expected id can only come from
    // the exception itself.
    std::thread([&] {
        otherThread = util::GetCurrentThreadId();
        madeElsewhere = boost::make_shared<exc::runtime_exc_t>("made on another thread");
    }).join();
    const std::string here = std::to_string(util::GetCurrentThreadId());

    struct SCase {
        const char* what;
        std::function<void()> write;
        std::vector<std::string> expected;
    };
    // A missing text is handled unequally: Warning(e) turns into an error without the thread line,
    // Warning(text, e) writes the text alone, and both Error forms still add the thread line.
    const std::vector<SCase> cases = {
        {"warning of an exception", [&] { m_section.Warning(foreign); }, {"sect     | WARN|foreign failure"}},
        {"warning with text",
         [&] { m_section.Warning("context", foreign); },
         {"sect     | WARN|context", "sect     | >>  |foreign failure"}},
        {"warning without what() is an error",
         [&] { m_section.Warning(null_what_t()); },
         {"sect     | ERR |Exception message is not available."}},
        {"warning with text, no what()",
         [&] { m_section.Warning("context", null_what_t()); },
         {"sect     | WARN|context"}},
        {"error of a foreign exception",
         [&] { m_section.Error(foreign); },
         {"sect     | ERR |foreign failure", "sect     | >>  |An exception was thrown from thread [n/a]."}},
        {"error with text of ours",
         [&] { m_section.Error("context", ours); },
         {"sect     | ERR |context", "sect     | >>  |our failure",
          "sect     | >>  |An exception was thrown from thread [" + here + "]."}},
        {"error names the thread that made it",
         [&] { m_section.Error(*madeElsewhere); },
         {"sect     | ERR |made on another thread",
          "sect     | >>  |An exception was thrown from thread [" + std::to_string(otherThread) + "]."}},
        {"error without what()",
         [&] { m_section.Error(null_what_t()); },
         {"sect     | ERR |Exception message is not available.",
          "sect     | >>  |An exception was thrown from thread [n/a]."}},
        {"error with text, no what()",
         [&] { m_section.Error("context", null_what_t()); },
         {"sect     | ERR |context", "sect     | >>  |An exception was thrown from thread [n/a]."}},
        {"ErrorFmt",
         [&] { m_section.ErrorFmt("Unable to retrieve registry option '%1'", "Opt", foreign); },
         {"sect     | ERR |Unable to retrieve registry option 'Opt'", "sect     | >>  |foreign failure",
          "sect     | >>  |An exception was thrown from thread [n/a]."}},
        {"WarningFmt with exception",
         [&] { m_section.WarningFmt("%2-%1", 1, 2, foreign); },
         {"sect     | WARN|2-1", "sect     | >>  |foreign failure"}},
        {"WarningFmt without exception",
         [&] { m_section.WarningFmt("value {}", 42); },
         {"sect     | WARN|value 42"}},
        {"ErrorFmt without exception",
         [&] { m_section.ErrorFmt("value {}", 7); },
         {"sect     | ERR |value 7"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one receiver, so lines left by the previous case would fail this one's
        // comparison.
        m_receiver->Clear();
        const trace_t scope(true, m_section, "scope");  // warnings and errors ignore the indent
        c.write();
        EXPECT_EQ(Lines(), c.expected);
    }
}

// One errno value has to survive three writes in a row, including ErrorFmt, which formats its text
// before it reaches Error.
TEST_F(LogSectionTest, WritesKeepErrno) {
    errno = EACCES;
    m_section.Error("failure", std::runtime_error("x"));
    m_section.ErrorFmt("failure %1", 1, std::runtime_error("x"));
    m_section.Message("message");
    EXPECT_EQ(errno, EACCES);
}

TEST_F(LogSectionTest, HideSensitive) {
    EXPECT_EQ(m_section.HideSensitive("secret"), "secret");
    m_log->SetHideSensitive(true);
    EXPECT_TRUE(m_section.IsSensitiveHidden());
    // The mask has a fixed width: twenty characters and none both give four asterisks, so the
    // length of the value does not show either.
    EXPECT_EQ(m_section.HideSensitive("a much longer secret"), "****");
    EXPECT_EQ(m_section.HideSensitive(""), "****");
}

TEST_F(LogSectionTest, CopiesShareFormatAndLog) {
    log_section_t copy(m_section);
    // Renaming the copy changes the original's lines as well, since both use the same format
    // object; copying is no way to get a section with a name of its own.
    copy.SetName("renamed");
    m_section.Message("a");
    copy.Message("b");
    EXPECT_EQ(Lines(), (std::vector<std::string>{"renamed  | a", "renamed  | b"}));
    EXPECT_EQ(copy.GetLog(), m_log);
    EXPECT_FALSE(copy.IsClosed());
}

TEST_F(LogSectionTest, ConditionalSection) {
    const log_section_t plain("cond", m_log);
    // Given only a name, this section writes to the process log, hence the capture rather than the
    // fixture's receiver.
    log_section_conditional_t conditional("cond", false);
    const log_capture_t capture;
    conditional.Message("hidden");
    conditional.Warning("hidden");
    conditional.Warning("hidden", std::runtime_error("x"));
    EXPECT_TRUE(capture.GetLines().empty());
    // The three lines refused above do not reappear: the final list holds only what is written
    // after this call.
    conditional.SetEnabled(true);
    EXPECT_TRUE(conditional.IsEnabled());
    conditional.Message("shown");
    conditional.Warning("warned", std::runtime_error("why"));
    EXPECT_EQ(
        testing::LineTails(capture.GetLines()),
        (std::vector<std::string>{"cond     | shown", "cond     | WARN|warned", "cond     | >>  |why"}));
}

// Each name fills a nine-character column, so "dt" is followed by seven spaces and the default
// section shows nine.
TEST(PredefinedSectionsTest, NamesAndProcessLog) {
    const log_capture_t capture;
    const std::vector<std::pair<const log_section_t*, std::string>> sections = {
        {&default_section, "         "}, {&dmn_section, "dmn      "}, {&cli_section, "cli      "},
        {&srv_section, "srv      "},     {&prt_section, "prt      "}, {&drv_section, "drv      "},
        {&stg_section, "stg      "},     {&cpl_section, "cpl      "}, {&bkp_section, "bkp      "},
        {&nfs_section, "nfs      "},     {&rpc_section, "rpc      "}, {&vhd_section, "vhd      "},
        {&azure_section, "azure    "},   {&mnt_section, "mnt      "}, {&dt_section, "dt       "},
    };
    std::vector<std::string> expected;
    for (const auto& [section, name] : sections) {
        EXPECT_EQ(section->GetLog(), log_t::Instance());
        section->Message("x");
        expected.push_back(name + "| x");
    }
    // Written before the captured lines are compared, so that a leak into the process log would
    // show up as an extra line.
    dbg_section.Message("never reaches the process log");
    EXPECT_NE(dbg_section.GetLog(), log_t::Instance());
    EXPECT_FALSE(dbg_section.IsClosed());
    EXPECT_EQ(testing::LineTails(capture.GetLines()), expected);
}

}  // namespace
}  // namespace logging
