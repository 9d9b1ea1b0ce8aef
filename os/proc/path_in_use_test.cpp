/*
 * Compares IsPathInUse and LogPathUsers with what fuser and lsof report, for a single file and for
 * a whole mount point. HoldOpen starts a child that has the file open by the time it returns, and
 * Release ends that child and waits for it, so the checks before, between and after see the path
 * go from unused to used and back.
 */
#include "os/proc/path_in_use.h"

#include <gtest/gtest.h>
#include <unistd.h>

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
#include "tests/support/private_tmpfs.h"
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
        // The heading line drops out here, because "PID" does not read as a number; a line
        // starting "sh 1234" adds 1234.
        if (fields >> command >> pid) pids.insert(pid);
    }
    return pids;
}

// A shell that keeps the file open on descriptor 3 until its input ends.
std::unique_ptr<posix::CChildProcess> HoldOpen(const std::string& path) {
    // The path is passed as $0, so the shell does not parse it as script text. The final exec puts
    // cat in the shell's place with the same pid and descriptor 3 still open, so GetPid names the
    // holder.
    auto child = std::make_unique<posix::CChildProcess>(
        "sh", posix::SChildProcessParams::ForStdStreams({"-c", "exec 3<\"$0\"; echo ready; exec cat", path},
                                                        logging::default_section));
    std::string line;
    // The shell prints this line after opening the file, so waiting for it rules out checking too
    // early.
    EXPECT_TRUE(posix::ReadLine(child->GetStdio(), line));
    EXPECT_EQ(line, "ready");
    return child;
}

void Release(std::unique_ptr<posix::CChildProcess>& child) {
    // End of input is what makes cat exit; without it the wait below would not return.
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

class PathUsersOnTmpfs : public testsupport::PrivateTmpfsTest {};

TEST_F(PathUsersOnTmpfs, UsersOfAMountPointMatchLsofAndFuser) {
    const std::string file = m_mountPoint + "/held";
    { std::ofstream(file) << "x"; }
    // The stream that wrote the file is closed by now, so this process is not a user of the mount.
    EXPECT_FALSE(posix::IsPathInUse(m_mountPoint));
    EXPECT_TRUE(FuserPids({"-m", m_mountPoint}).empty());

    auto child = HoldOpen(file);
    // The capture starts after the child, so nothing logged during its start is searched for pids.
    logging::log_capture_t log;
    posix::LogPathUsers(m_mountPoint);
    const auto lsof = testsupport::RunCommand({"lsof", "--", m_mountPoint});
    ASSERT_EQ(lsof.exitCode, 0) << lsof.err;
    EXPECT_EQ(LsofPids(log.GetText()), LsofPids(lsof.out)) << log.GetText();
    // Two empty sets would also be equal, so the child's presence is checked separately.
    EXPECT_EQ(LsofPids(lsof.out).count(child->GetPid()), 1u) << lsof.out;
    EXPECT_TRUE(posix::IsPathInUse(m_mountPoint));
    EXPECT_EQ(FuserPids({"-m", m_mountPoint}), std::set<int>{child->GetPid()});
    Release(child);
    EXPECT_FALSE(posix::IsPathInUse(m_mountPoint));
}

}  // namespace
