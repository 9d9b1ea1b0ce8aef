#include <gtest/gtest.h>

#include <boost/algorithm/string/predicate.hpp>
#include <cerrno>
#include <string>
#include <vector>

#include "core/exc/file_locked_exc.h"
#include "core/exc/internal_error.h"
#include "core/exc/not_impl_exc.h"
#include "core/exc/runtime_exc.h"
#include "core/exc/runtime_exc_with_stack.h"
#include "core/util/log_hook.h"

namespace exc {
namespace {

TEST(RuntimeExc, MessagesAndCodes) {
    struct Case {
        runtime_exc_t e;
        const char* what;
        int32_t code;
    };
    const char* hostMessage = "Host refused the handle.";
    const int32_t hostCode = 17;
    const Case cases[] = {
        {runtime_exc_t(), "", 0},
        {runtime_exc_t(std::string()), "", 0},
        {runtime_exc_t("Plain text."), "Plain text.", 0},
        {runtime_exc_t(static_cast<const char*>(nullptr)), "<null>", 0},
        {runtime_exc_t(std::string("With code."), -5), "With code.", -5},
        // A C-string message with an int and no placeholder: the int is the code.
        {runtime_exc_t(hostMessage, hostCode), "Host refused the handle.", 17},
        // With a placeholder the int is an argument.
        {runtime_exc_t("Slot %1 is busy.", 3), "Slot 3 is busy.", 0},
        {runtime_exc_t("Slot {} of {} is busy.", 3, 4u), "Slot 3 of 4 is busy.", 0},
        {runtime_exc_t("Value %1", 1, 2), "Value 1. Skipped arguments: [2];", 0},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.e.what(), c.what);
        EXPECT_EQ(c.e.GetErrorCode(), c.code) << c.what;
    }
    runtime_exc_t e("x");
    e.SetErrorCode(9);
    EXPECT_EQ(e.GetErrorCode(), 9);
}

TEST(NotImplExc, Texts) {
    EXPECT_STREQ(CNotImplExc("Truncate").what(), "Method Truncate is not implemented.");
    EXPECT_STREQ(CNotImplExc("CDeviceFile", "Resize").what(),
                 "Method CDeviceFile::Resize is not implemented.");
    // Placeholder-like text in a name is not expanded again.
    EXPECT_STREQ(CNotImplExc("%2", "x").what(), "Method %2::x is not implemented.");
}

TEST(RuntimeExcWithStack, MessageThenStackAsTraceParts) {
    const CRuntimeExcWithStack e("Unable to cast value from [%1] to [%2]. Value: [%3]", "m", "j",
                                 4294967296ull);
    const auto& parts = e.GetMessageParts();
    ASSERT_GE(parts.size(), 3u);
    EXPECT_EQ(parts[0].text, "Unable to cast value from [m] to [j]. Value: [4294967296]");
    EXPECT_FALSE(parts[0].isTrace);
    EXPECT_EQ(parts[1].text, "Stack:");
    for (size_t i = 1; i < parts.size(); ++i)
        EXPECT_TRUE(parts[i].isTrace);
    EXPECT_TRUE(boost::starts_with(std::string(e.what()), parts[0].text + "\n--tr:Stack:\n--tr:"));
    EXPECT_EQ(e.GetUserText(), parts[0].text);
    // A wide argument arrives as UTF-8.
    EXPECT_EQ(CRuntimeExcWithStack("Bad path: %1", std::wstring(L"d\u00e9j\u00e0")).GetMessageParts()[0].text,
              "Bad path: d\xc3\xa9j\xc3\xa0");
}

std::vector<std::string> g_logged;
void CaptureLog(const std::string& text) noexcept {
    g_logged.push_back(text);
}

TEST(OrselInternalError, AddsMarkAndStackAndWritesToTheLog) {
    g_logged.clear();
    const util::error_log_hook_t previous = util::SetErrorLogHook(&CaptureLog);
    errno = ENOENT;
    const COrselInternalError e("{} is null", "boost::shared_ptr<x>");
    EXPECT_EQ(errno, ENOENT);
    util::SetErrorLogHook(previous);

    const auto& parts = e.GetMessageParts();
    ASSERT_GE(parts.size(), 3u);
    EXPECT_EQ(parts[0].text, "boost::shared_ptr<x> is null");
    EXPECT_EQ(parts[1].text, "[OrselInternalError]");
    EXPECT_TRUE(parts[1].isTrace);
    EXPECT_EQ(parts[2].text, "Stack:");
    ASSERT_EQ(g_logged.size(), 1u);
    EXPECT_EQ(g_logged[0], e.what());
    // Copies made while the exception travels are not logged again.
    const COrselInternalError copy(e);
    EXPECT_EQ(g_logged.size(), 1u);
}

TEST(FileLockedExc, PathAndLockHolders) {
    const file_locked_exc_t plain("/var/tmp/agent.log");
    EXPECT_STREQ(plain.what(), "File [/var/tmp/agent.log] is locked.");
    EXPECT_EQ(plain.GetPath(), "/var/tmp/agent.log");
    const file_locked_exc_t withHolders("/a %1", "Locked by processes:\n12 agent");
    EXPECT_STREQ(withHolders.what(), "File [/a %1] is locked.\nLocked by processes:\n12 agent");
    // It is an ordinary failure for those that do not care about locks.
    EXPECT_NE(dynamic_cast<const runtime_exc_t*>(&withHolders), nullptr);
}

}  // namespace
}  // namespace exc
