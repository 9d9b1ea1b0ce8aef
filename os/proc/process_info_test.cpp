#include "os/proc/process_info.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "os/proc/proc_root.h"
#include "os/proc/testing/proc_test_support.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

using proctest::UnusedPid;

using posix::proc::GetProcessInfo;

class ProcFixture : public ::testing::Test {
protected:
    // <root>/<name>/cmdline with the given bytes (none: no file) and an exe link to target (empty:
    // no link).
    std::string Process(const std::string& name, const std::string* cmdline, const std::string& target) {
        const std::string directory = m_dir / name;
        std::filesystem::create_directories(directory);
        if (cmdline) m_dir.WriteFile(name + "/cmdline", *cmdline);
        if (!target.empty()) std::filesystem::create_symlink(target, directory + "/exe");
        return directory;
    }

    testsupport::TempDir m_dir{"zu_procinfo"};
};

TEST_F(ProcFixture, CommandLines) {
    const struct {
        std::string bytes;
        std::vector<std::string> arguments;
    } cases[] = {
        {std::string("prog\0-v\0", 8), {"prog", "-v"}},
        {std::string("a\0\0b\0", 5), {"a", "", "b"}},
        {"rewritten title", {"rewritten title"}},  // a process that wrote over its arguments
        {"", {}},                                  // kernel threads, ended processes
    };
    for (const auto& c : cases) {
        const std::string directory = Process("1", &c.bytes, "");
        EXPECT_EQ(posix::proc::ReadCommandLine(directory), c.arguments) << c.bytes;
    }
    EXPECT_TRUE(posix::proc::ReadCommandLine(m_dir / "missing").empty());
}

TEST_F(ProcFixture, ExeLinksAndRecords) {
    const std::string program = m_dir.WriteFile("bin/prog", "");
    const std::string arguments("prog\0", 5);
    const std::string empty;
    const std::string good = Process("10", &arguments, program);
    const std::string dangling = Process("11", &arguments, m_dir / "bin/gone");
    const std::string noLink = Process("12", &arguments, "");
    m_dir.WriteFile("12/exe", "not a link");
    const std::string kernelThread = Process("13", &empty, program);

    std::string target = "untouched";
    EXPECT_TRUE(posix::proc::ReadExeLink(good, target));
    EXPECT_EQ(target, program);
    target = "untouched";
    EXPECT_FALSE(posix::proc::ReadExeLink(dangling, target));
    EXPECT_FALSE(posix::proc::ReadExeLink(noLink, target));
    EXPECT_FALSE(posix::proc::ReadExeLink(m_dir / "99", target));
    EXPECT_EQ(target, "untouched");

    const auto info = posix::proc::MakeProcessInfo(10, good);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->pid, 10);
    EXPECT_EQ(info->executable, program);
    EXPECT_EQ(info->commandLine, std::vector<std::string>{"prog"});
    EXPECT_FALSE(posix::proc::MakeProcessInfo(11, dangling));
    EXPECT_FALSE(posix::proc::MakeProcessInfo(13, kernelThread));

    // Through the /proc root seam, by id.
    posix::proc::CScopedProcRoot root(m_dir.Path().string());
    ASSERT_TRUE(GetProcessInfo(10));
    EXPECT_EQ(GetProcessInfo(10)->executable, program);
    EXPECT_FALSE(GetProcessInfo(11));
    EXPECT_FALSE(GetProcessInfo(98));
}

TEST(ProcessInfo, UnusedIdsGiveNothing) {
    EXPECT_FALSE(GetProcessInfo(UnusedPid()));
    EXPECT_FALSE(GetProcessInfo(-1));
}

TEST(ProcessInfo, KernelThreadGivesNothing) {
    std::ifstream cmdline("/proc/2/cmdline");
    if (!cmdline) GTEST_SKIP() << "no process 2 in this pid namespace";
    if (cmdline.peek() != std::ifstream::traits_type::eof())
        GTEST_SKIP() << "process 2 is not a kernel thread in this pid namespace";
    EXPECT_FALSE(GetProcessInfo(2));
}

TEST(ProcessInfo, OwnProcessAgreesWithReadlinkAndPython) {
    const std::string pid = std::to_string(::getpid());
    const auto info = GetProcessInfo(::getpid());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->pid, ::getpid());
    const auto readlink = testsupport::RunCommand({"readlink", "-f", "/proc/" + pid + "/exe"});
    ASSERT_EQ(readlink.exitCode, 0) << readlink.err;
    EXPECT_EQ(info->executable + "\n", readlink.out);
    const auto python = testsupport::RunPython(
        "import sys\n"
        "for arg in open(f'/proc/{sys.argv[1]}/cmdline', 'rb').read().split(b'\\0')[:-1]:\n"
        "    print(arg.decode())\n",
        {pid});
    ASSERT_EQ(python.exitCode, 0) << python.err;
    std::string arguments;
    for (const std::string& argument : info->commandLine)
        arguments += argument + "\n";
    EXPECT_EQ(arguments, python.out);
    EXPECT_FALSE(info->commandLine.empty());
}

}  // namespace
