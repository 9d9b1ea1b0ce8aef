/*
 * Tests parsing and formatting on fixed strings, then the functions that ask for the running
 * release. The InjectedRelease fixture replaces uname with ReleaseForTest, which returns
 * g_release, so its tests set that string before each call. The destructor puts the previous
 * source back, which lets the last test compare with the real uname.
 */
#include "posix/system/kernel_version.h"

#include <gtest/gtest.h>

#include "core/exc/runtime_exc.h"
#include "tests/support/failure_of.h"
#include "tests/support/run_command.h"

namespace {

using lin::SKernelVersion;

TEST(KernelVersion, Parse) {
    // The last row shows that each part gives its leading number: "0+", "1rc2" and "7" are read as
    // 0, 1 and 7.
    const struct {
        std::string release;
        SKernelVersion version;
        std::string text;
    } cases[] = {
        {"5.15.0-91-generic", {5, 15, 0}, "5.15.0"},
        {"6.2", {6, 2, 0}, "6.2.0"},
        {"5.14.0-362.el9.x86_64", {5, 14, 0}, "5.14.0"},
        {"6.18.44-fc-v2771", {6, 18, 44}, "6.18.44"},
        {"4", {4, 0, 0}, "4.0.0"},
        {"3.10.0.1-x", {3, 10, 0}, "3.10.0"},
        {"0+.1rc2.7", {0, 1, 7}, "0.1.7"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lin::ParseKernelVersion(c.release), c.version) << c.release;
        EXPECT_EQ(lin::FormatKernelVersion(lin::ParseKernelVersion(c.release)), c.text) << c.release;
    }
    for (const std::string release : {"abc", "", "-1", "5.x.1"}) {
        // The message quotes the part that failed, not the whole release. That part is empty for
        // both "" and "-1", since nothing stands before the dash.
        const std::string part = release == "5.x.1" ? "x" : release == "abc" ? "abc" : "";
        EXPECT_EQ(testsupport::FailureOf([&] { lin::ParseKernelVersion(release); }),
                  "Cannot convert string value to signed integer. Given string: [" + part +
                      "].\n--tr:Failed to parse kernel version string: [" + release + "].");
    }
    EXPECT_EQ(lin::FormatKernelVersion({-1, 2, 3}), "-1.2.3");
}

// A global, because the source is a plain function pointer and can't carry a captured string.
std::string g_release;
std::string ReleaseForTest() {
    return g_release;
}

class InjectedRelease : public ::testing::Test {
protected:
    InjectedRelease() : m_previous(lin::SetUnameReleaseSource(&ReleaseForTest)) {}
    ~InjectedRelease() override { lin::SetUnameReleaseSource(m_previous); }

private:
    lin::uname_release_source_t m_previous;
};

TEST_F(InjectedRelease, OnlyTheExactReleaseHasBrokenAsyncIo) {
    const std::string broken = "2.6.32-642.11.1.el6.Q_1.x86_64";
    // Near misses: a missing piece, one character more or less, other letter case, an empty text
    // and a trailing NUL. The last would be accepted if the texts were compared as C strings.
    for (const std::string& release :
         {std::string("2.6.32-642.11.1.el6.x86_64"), broken + "x", broken.substr(0, broken.size() - 1),
          std::string("2.6.32-642.11.1.EL6.Q_1.x86_64"), std::string(""), broken + '\0'}) {
        g_release = release;
        EXPECT_FALSE(lin::IsKernelAsyncIoBroken()) << release;
    }
    g_release = broken;
    EXPECT_TRUE(lin::IsKernelAsyncIoBroken());
    EXPECT_EQ(lin::GetKernelVersion(), (SKernelVersion{2, 6, 32}));
}

TEST_F(InjectedRelease, KernelVersionFailureSaysSo) {
    g_release = "garbage";
    try {
        lin::GetKernelVersion();
        FAIL() << "read a version from garbage";
    } catch (const exc::runtime_exc_t& e) {
        // The user text leaves out the trace that ParseKernelVersion adds and keeps the message of
        // GetKernelVersion.
        EXPECT_EQ(e.GetUserText(),
                  "Cannot convert string value to signed integer. Given string: [garbage].\n"
                  "Failed to determine kernel version.");
    }
}

TEST(KernelVersion, UnameReleaseAgreesWithUname) {
    const auto uname = testsupport::RunCommand({"uname", "-r"});
    ASSERT_EQ(uname.exitCode, 0) << uname.err;
    // uname -r ends its output with a newline, which the field itself lacks.
    EXPECT_EQ(lin::GetUnameRelease() + "\n", uname.out);
    EXPECT_NO_THROW(lin::GetKernelVersion());
}

}  // namespace
