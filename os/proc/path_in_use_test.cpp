#include "os/proc/path_in_use.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "io/testing/log_lines.h"
#include "logging/log_capture.h"
#include "logging/log_section.h"
#include "os/proc/testing/proc_test_support.h"
#include "posix/processes/child_process.h"
#include "posix/processes/command_runner.h"
#include "posix/processes/device_readers.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

using proctest::FuserPids;

// The process ids in the PID column of lsof's listing; log lines count from their "| " on.
std::set<int> LsofPids(const std::string& text) {
    std::set<int> pids;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t bar = line.find("| ");
        std::istringstream fields(bar == std::string::npos ? line : line.substr(bar + 2));
        std::string command;
        int pid = 0;
        if (fields >> command >> pid) pids.insert(pid);
    }
    return pids;
}

// A shell that keeps the file open on descriptor 3 until its input ends.
std::unique_ptr<posix::CChildProcess> HoldOpen(const std::string& path) {
    auto child = std::make_unique<posix::CChildProcess>(
        "sh", posix::SChildProcessParams::ForStdStreams({"-c", "exec 3<\"$0\"; echo ready; exec cat", path},
                                                        logging::default_section));
    std::string line;
    EXPECT_TRUE(posix::ReadLine(child->GetStdio(), line));
    EXPECT_EQ(line, "ready");
    return child;
}

void Release(std::unique_ptr<posix::CChildProcess>& child) {
    child->GetStdinPipe()->CloseWrite();
    EXPECT_EQ(child->Wait(), 0);
    child.reset();
}

TEST(PathInUseTest, AgreesWithFuserOnAFile) {
    testsupport::TempDir dir;
    const std::string file = dir.WriteFile("held", "x");
    EXPECT_FALSE(posix::IsPathInUse(file));
    EXPECT_TRUE(FuserPids({file}).empty());
    auto child = HoldOpen(file);
    EXPECT_TRUE(posix::IsPathInUse(file));
    EXPECT_EQ(FuserPids({file}), std::set<int>{child->GetPid()});
    Release(child);
    EXPECT_FALSE(posix::IsPathInUse(file));
}

// Mounts a tmpfs in a mount namespace of the test process's own; skipped where that is not allowed.
class PrivateTmpfsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
        if (::unshare(CLONE_NEWNS) != 0)
            GTEST_SKIP() << "no private mount namespace: " << std::strerror(errno);
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            GTEST_SKIP() << "cannot make the mounts private: " << std::strerror(errno);
        m_mountPoint = std::filesystem::canonical(m_dir.Path()).string() + "/mnt";
        std::filesystem::create_directory(m_mountPoint);
        if (::mount("tmpfs", m_mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
        m_mounted = true;
    }
    void TearDown() override {
        if (m_mounted) ::umount2(m_mountPoint.c_str(), MNT_DETACH);
    }

    testsupport::TempDir m_dir;
    std::string m_mountPoint;
    bool m_mounted = false;
};

TEST_F(PrivateTmpfsTest, UsersOfAMountPointMatchLsofAndFuser) {
    const std::string file = m_mountPoint + "/held";
    { std::ofstream(file) << "x"; }
    EXPECT_FALSE(posix::IsPathInUse(m_mountPoint));
    EXPECT_TRUE(FuserPids({"-m", m_mountPoint}).empty());

    auto child = HoldOpen(file);
    logging::log_capture_t log;
    posix::LogPathUsers(m_mountPoint);
    const auto lsof = testsupport::RunCommand({"lsof", "--", m_mountPoint});
    ASSERT_EQ(lsof.exitCode, 0) << lsof.err;
    EXPECT_EQ(LsofPids(log.GetText()), LsofPids(lsof.out)) << log.GetText();
    EXPECT_EQ(LsofPids(lsof.out).count(child->GetPid()), 1u) << lsof.out;
    EXPECT_TRUE(posix::IsPathInUse(m_mountPoint));
    EXPECT_EQ(FuserPids({"-m", m_mountPoint}), std::set<int>{child->GetPid()});
    Release(child);
    EXPECT_FALSE(posix::IsPathInUse(m_mountPoint));
}

}  // namespace
