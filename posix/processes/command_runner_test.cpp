#include "posix/processes/command_runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "io/buffers/fast_buffer.h"
#include "io/testing/log_lines.h"
#include "logging/log_capture.h"
#include "logging/log_section.h"
#include "posix/processes/child_process.h"
#include "posix/processes/device_readers.h"
#include "posix/processes/pipe_io_dev.h"
#include "tests/support/failure_lines.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::FailureLines;
using Args = std::vector<std::string>;

std::string RunTool(const std::string& command, const Args& arguments, bool throwOnStderr = false) {
    return posix::RunCommand(command, arguments, throwOnStderr, false, 0, std::nullopt, true, true);
}

// A device that delivers the bytes and then end of data.
posix::dev_ptr_t DeviceWith(const std::string& bytes) {
    auto pipe = posix::CPipe::Create(false, 0);
    pipe->Write(bytes.data(), bytes.size());
    pipe->CloseWrite();
    return boost::make_shared<io::pipe_io_dev_t>(pipe, pipe);
}

TEST(CommandRunnerTest, FailuresCarryTheStandardErrorAndTheCommand) {
    const struct {
        std::string command;
        Args arguments;
        bool throwOnStderr;
        std::string failure;
    } cases[] = {
        {"sh",
         {"-c", "echo out; echo err >&2; exit 3"},
         false,
         "err\nChild process has failed. Exit code: [3].\nFailed to run command [sh] with arguments."},
        {"sh", {"-c", "echo out; echo err >&2"}, true, "err"},
        {"false",
         {},
         false,
         "Child process has failed. Exit code: [1].\nFailed to run command [false] without arguments."},
        {"zu-no-such-program",
         {},
         false,
         "Failed to execute [zu-no-such-program] in child process (errno: 2): No such file or directory.\n"
         "Child process has failed. Exit code: [2].\nFailed to run command [zu-no-such-program] without "
         "arguments."},
    };
    for (const auto& c : cases) {
        logging::log_capture_t log;
        EXPECT_EQ(FailureLines([&] { RunTool(c.command, c.arguments, c.throwOnStderr); }, ""), c.failure)
            << c.command;
        EXPECT_EQ(iotest::LinesWith(log, "Running [" + c.command + "] Failed.").size(), 1u) << log.GetText();
    }
}

TEST(CommandRunnerTest, SuccessReturnsTheOutputAndWarnsWithTheErrors) {
    logging::log_capture_t log;
    EXPECT_EQ(RunTool("sh", {"-c", "printf 'line\\r\\n\\n\\n'; echo err >&2"}), "line");
    EXPECT_EQ(iotest::LinesWith(log, "WARN|err").size(), 1u) << log.GetText();
    EXPECT_EQ(iotest::LinesWith(log, "Running [sh]").size(), 1u) << "the trace ends without a line";
    EXPECT_EQ(posix::RunCommand("sh", {"-c", "echo polled"}, false, true, 5000, std::nullopt, false, true),
              "polled");
}

TEST(CommandRunnerTest, BothStreamsAreDrainedTogether) {
    // Standard error fills first: a runner reading standard output to its end first would wait
    // for a child that waits for it.
    const std::string script =
        "import sys\n"
        "sys.stderr.write('e' * 204800); sys.stderr.flush()\n"
        "sys.stdout.write('o' * 204800); sys.stdout.flush()\n";
    std::string out, err;
    posix::RunProcess("/usr/bin/python3", {"-c", script}, err, out, false, 0, std::nullopt, false, true);
    EXPECT_EQ(out, std::string(204800, 'o'));
    EXPECT_EQ(err, std::string(204800, 'e'));
}

TEST(CommandRunnerTest, PasswordsNeverReachTheLog) {
    logging::log_capture_t log;
    RunTool("sh", {"-c", "exit 0", "--password", "x1-secret", "--password=x2-secret"});
    EXPECT_EQ(log.GetText().find("secret"), std::string::npos) << log.GetText();
    EXPECT_EQ(iotest::LinesWith(log, "--password, ***, --password=***").size(), 1u) << log.GetText();
}

TEST(CommandRunnerTest, PathUsersAreListedWithoutAShell) {
    testsupport::TempDir dir;
    const std::string made = dir / "made";
    for (const std::string& path :
         {dir / "x;touch " + made, dir / "$(touch " + made + ")", dir / "`touch " + made + "`"}) {
        logging::log_capture_t log;
        posix::LogPathUsers(path);
        EXPECT_FALSE(std::filesystem::exists(made)) << path;
        EXPECT_EQ(iotest::LinesWith(log, "Failed to run lsof for path: [" + path + "].").size(), 1u)
            << log.GetText();
        EXPECT_EQ(iotest::LinesWith(log, "with arguments: --, " + path).size(), 1u) << log.GetText();
    }
    logging::log_capture_t log;
    posix::LogPathUsers("");
    EXPECT_TRUE(log.GetLines().empty());
}

TEST(CommandRunnerTest, ShellCommandOutputIsReadWhole) {
    EXPECT_EQ(posix::ReadShellCommandOutput("true"), "");
    EXPECT_EQ(posix::ReadShellCommandOutput("printf abc"), "abc");
    EXPECT_EQ(posix::ReadShellCommandOutput("printf 'a\\nb\\n'; exit 4"), "a\nb\n");
}

// Root's shell never finds a program through the PATH the process inherited (a folder another user
// may write, or the current folder as an empty entry).
TEST(CommandRunnerTest, RootsShellCommandsFindProgramsInTheSystemsFolders) {
    if (::geteuid() != 0) GTEST_SKIP() << "the system's PATH is root's";
    testsupport::TempDir dir;
    const std::string tool = dir.WriteFile("bin/zu-planted", "#!/bin/sh\necho planted\n");
    ASSERT_EQ(::chmod(tool.c_str(), 0755), 0);
    const char* const previous = ::getenv("PATH");
    const std::string saved = previous ? previous : "";
    ASSERT_EQ(::setenv("PATH", (":" + (dir / "bin") + ":/usr/bin:/bin").c_str(), 1), 0);
    const std::string output = posix::ReadShellCommandOutput("echo \"$PATH\"; zu-planted 2>/dev/null; true");
    if (previous)
        ::setenv("PATH", saved.c_str(), 1);
    else
        ::unsetenv("PATH");
    EXPECT_EQ(output, std::string(posix::kSystemPath) + "\n");
}

TEST(DeviceReadersTest, LinesAndTexts) {
    const struct {
        std::string bytes;
        std::vector<std::string> lines;  // ReadLine until it gives false
        std::string all;                 // ReadAll
    } cases[] = {
        {"a\r\nb", {"a", "b"}, "a\nb"},
        {"\nx", {}, "\nx"},
        {std::string("one\0two", 7), {"one", "two"}, "one"},
        {"", {}, ""},
    };
    for (const auto& c : cases) {
        const std::string& bytes = c.bytes;
        std::vector<std::string> lines;
        auto dev = DeviceWith(bytes);
        for (std::string line; posix::ReadLine(dev, line);)
            lines.push_back(line);
        EXPECT_EQ(lines, c.lines) << bytes;
        std::string all;
        EXPECT_EQ(posix::ReadAll(DeviceWith(bytes), all), !c.all.empty());
        EXPECT_EQ(all, c.all);
    }
}

TEST(DeviceReadersTest, BuffersAndFailures) {
    auto dev = DeviceWith("abc");
    auto buf = boost::make_shared<buffers::CFastBuffer>(8);
    EXPECT_TRUE(posix::ReadIntoBuffer(dev, buf));
    EXPECT_EQ(std::string(static_cast<const char*>(buf->GetData()), buf->GetSize()), "abc");
    EXPECT_FALSE(posix::ReadIntoBuffer(dev, buf));
    EXPECT_EQ(buf->GetSize(), 0u);

    auto pipe = posix::CPipe::Create(false, 0);
    auto both = boost::make_shared<io::pipe_io_dev_t>(pipe, pipe);
    EXPECT_TRUE(posix::WriteBuffer(both, boost::make_shared<buffers::CFastBuffer>("xyz", 3)));
    EXPECT_TRUE(posix::WriteExact(both, "!", 1));
    pipe->CloseWrite();
    std::string text;
    EXPECT_TRUE(posix::ReadAll(both, text));
    EXPECT_EQ(text, "xyz!");

    logging::log_capture_t log;
    auto closed = boost::make_shared<io::pipe_io_dev_t>(posix::pipe_ptr_t(), pipe);
    EXPECT_FALSE(posix::ReadAllLogged(closed, text, logging::default_section));
    EXPECT_EQ(iotest::LinesWith(log, "Failed to read stderr pipe").size(), 1u) << log.GetText();
}

TEST(SelfExePathTest, IsTheExecutable) {
    const auto oracle =
        testsupport::RunCommand({"readlink", "-f", "/proc/" + std::to_string(::getpid()) + "/exe"});
    ASSERT_EQ(oracle.exitCode, 0);
    EXPECT_EQ(posix::GetSelfExePath() + "\n", oracle.out);
}

// Run by the test below in a deleted copy of this program: prints its own path once told to.
TEST(SelfExePathHelper, DISABLED_PrintsItsPathWhenTold) {
    std::cout << "ready" << std::endl;
    std::string line;
    std::getline(std::cin, line);
    std::cout << "self:" << posix::GetSelfExePath() << std::endl;
}

TEST(SelfExePathTest, DeletedExecutableLosesTheKernelsMark) {
    testsupport::TempDir dir;
    const std::string copy = dir / "copy_of_test";
    std::filesystem::copy_file(posix::GetSelfExePath(), copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    posix::CChildProcess child(copy, posix::SChildProcessParams::ForStdStreams(
                                         {"--gtest_also_run_disabled_tests",
                                          "--gtest_filter=SelfExePathHelper.DISABLED_PrintsItsPathWhenTold"},
                                         logging::default_section));
    // Deleted only once it runs.
    std::string line;
    while (line != "ready")
        ASSERT_TRUE(posix::ReadLine(child.GetStdio(), line) || !line.empty());
    std::filesystem::remove(copy);
    ASSERT_TRUE(posix::WriteExact(child.GetStdio(), "go\n", 3));
    child.GetStdinPipe()->CloseWrite();
    std::string output;
    posix::ReadAll(child.GetStdio(), output);
    EXPECT_EQ(child.Wait(), 0) << output;
    EXPECT_NE(output.find("self:" + copy + "\n"), std::string::npos) << output;
}

}  // namespace
