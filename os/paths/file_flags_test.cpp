#include "os/paths/file_flags.h"

#include <gtest/gtest.h>
#include <linux/fs.h>
#include <unistd.h>

#include <cerrno>

#include "core/exc/errno_exc.h"
#include "io/testing/failure_of.h"
#include "io/testing/log_lines.h"
#include "logging/log_capture.h"
#include "posix/files/sys_calls.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace util {
namespace {

// The flag ioctls of a file system that keeps no such flags, recording what was asked.
class FlagCalls : public posix::CRealSysCalls {
public:
    int getError = 0;
    int setError = 0;
    int stored = 0;
    std::vector<int> written;

    int ioctl(int fd, unsigned long request, void* arg) override {
        if (request == FS_IOC_GETFLAGS) {
            if (getError != 0) return Fail(getError);
            *static_cast<int*>(arg) = stored;
            return 0;
        }
        if (request == FS_IOC_SETFLAGS) {
            if (setError != 0) return Fail(setError);
            written.push_back(*static_cast<int*>(arg));
            return 0;
        }
        return posix::CRealSysCalls::ioctl(fd, request, arg);
    }

private:
    static int Fail(int error) {
        errno = error;
        return -1;
    }
};

class FileFlagsTest : public ::testing::Test {
protected:
    testsupport::TempDir m_dir{"flags"};
    std::string m_file = m_dir.WriteFile("file", "content");
};

TEST_F(FileFlagsTest, MasksSetAndClear) {
    FlagCalls calls;
    posix::CScopedSysCalls installed(calls);
    calls.stored = 0x10 | 0x1000;
    const auto file = posix::posix_file_t::OpenFile4ReadWrite(m_file);
    SetNoCow(file, true);
    SetImmutable(file, false);
    ChangeFileFlags(file, 0x2, 0x1000);
    SetNoCow(m_file, false);
    EXPECT_EQ(calls.written, (std::vector<int>{0x00801010, 0x1000, 0x12, 0x1010}));
}

TEST_F(FileFlagsTest, FailuresNameTheFile) {
    FlagCalls calls;
    posix::CScopedSysCalls installed(calls);
    const auto file = posix::posix_file_t::OpenFile4ReadWrite(m_file);
    calls.getError = ENOTTY;
    EXPECT_EQ(iotest::FailureOf([&] { SetImmutable(file, true); }),
              "Inappropriate ioctl for device\nPOSIX: Failed to get file flags. File: [" + m_file + "].");
    calls.getError = 0;
    calls.setError = EOPNOTSUPP;
    EXPECT_EQ(iotest::FailureOf([&] { SetNoCow(m_file, true); }),
              "Operation not supported\nPOSIX: Failed to set file flags. File: [" + m_file + "].");

    logging::log_capture_t capture;
    TrySetNoCow(m_file, true);
    TrySetNoCow(file, false);
    calls.setError = EPERM;
    TrySetImmutable(file, true);
    TrySetImmutable(m_dir / "missing", false);
    const auto warnings = iotest::LinesWith(capture, "WARN|");
    ASSERT_EQ(warnings.size(), 4u) << capture.GetText();
    EXPECT_NE(warnings[0].find("Unable to set NOCOW file attribute"), std::string::npos);
    EXPECT_NE(warnings[1].find("Unable to remove NOCOW file attribute"), std::string::npos);
    EXPECT_NE(warnings[2].find("Unable to set IMMUTABLE file attribute"), std::string::npos);
    EXPECT_NE(warnings[3].find("Unable to remove IMMUTABLE file attribute"), std::string::npos);
    EXPECT_EQ(iotest::LinesWith(capture, "Operation not supported").size(), 2u) << capture.GetText();
}

TEST_F(FileFlagsTest, ImmutableOnARealFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may set the immutable flag";
    try {
        SetImmutable(m_file, true);
    } catch (const posix::errno_exc_t& e) {
        GTEST_SKIP() << "this file system keeps no immutable flag: " << e.what();
    }
    const auto listed = testsupport::RunCommand({"lsattr", "-d", m_file});
    const std::string cleared = iotest::FailureOf([&] { SetImmutable(m_file, false); });
    if (cleared != "(no failure)") testsupport::RunCommand({"chattr", "-i", m_file});
    EXPECT_EQ(cleared, "(no failure)");
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(listed.out.substr(0, listed.out.find(' ')).find('i') != std::string::npos, true) << listed.out;
    const auto after = testsupport::RunCommand({"lsattr", "-d", m_file});
    EXPECT_EQ(after.out.substr(0, after.out.find(' ')).find('i'), std::string::npos) << after.out;
}

}  // namespace
}  // namespace util
