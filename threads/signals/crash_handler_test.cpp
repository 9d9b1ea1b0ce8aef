#include "threads/signals/crash_handler.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "threads/signals/signal_log_settings.h"
#include "threads/signals/signal_log_writer.h"
#include "threads/signals/stack_dump.h"

namespace {

int HalfSecondAfterEpoch(timespec* now) {
    *now = timespec{0, 500000000};
    return 0;
}

// Prepares the forked child: reports go to `path` with a fixed clock.
void PrepareChild(const std::string& path) {
    posix::SetSignalLogPath(path);
    posix::SetSignalLogClock(&HalfSecondAfterEpoch);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

constexpr char kStamp[] = R"(\[01\.01\.1970 00:00:00\.500 UTC\] <\d+> sig  \| )";

// Checks the report of the crash handler line by line; `signal` is the name in the headers.
void ExpectCrashReport(const std::string& text, const std::string& signal, const std::string& siCode,
                       const std::string& siAddr) {
    const std::vector<std::string> lines = Lines(text);
    const std::string head = std::string(kStamp) + "ERR\\|" + signal + "\\. ";
    const std::vector<std::string> expected = {
        head + " Segmentation fault at 0x0000000000000000 0x0000000000000000",
        head + " info\\.si_errno = 0",
        head + " info\\.si_code  = " + siCode,
        head + " info\\.si_addr  = " + siAddr,
    };
    ASSERT_GE(lines.size(), expected.size() + 23 + 3) << text;
    std::size_t at = 0;
    for (const std::string& pattern : expected) {
        EXPECT_TRUE(std::regex_match(lines[at], std::regex(pattern))) << lines[at] << "\n ~ " << pattern;
        ++at;
    }
    for (int reg = 0; reg < 23; ++reg, ++at) {
        const std::string pattern = head + " reg\\[" + std::to_string(reg) + "\\]  = 0x-?[0-9a-f]+";
        EXPECT_TRUE(std::regex_match(lines[at], std::regex(pattern))) << lines[at];
    }
    EXPECT_TRUE(std::regex_match(lines[at], std::regex(head + " Backtrace:"))) << lines[at];
    ++at;
    std::size_t frames = 0;
    for (; at < lines.size() && !std::regex_match(lines[at], std::regex(head + " End of stack trace\\."));
         ++at)
        ++frames;
    EXPECT_GE(frames, 1u);
    EXPECT_LE(frames, 32u);
    ASSERT_LT(at, lines.size()) << "no end line";
    EXPECT_EQ(at + 1, lines.size()) << "lines after the end of the report";
    // All lines of one report name one thread.
    std::smatch first;
    ASSERT_TRUE(std::regex_search(lines[0], first, std::regex("<(\\d+)>")));
    for (const std::string& line : lines) {
        std::smatch id;
        if (std::regex_search(line, id, std::regex("^\\[[^\\]]*\\] <(\\d+)>"))) {
            EXPECT_EQ(id[1], first[1]);
        }
    }
}

void RaiseInChild(const std::string& path, int signal) {
    PrepareChild(path);
    posix::InstallCrashHandlers();
    ::raise(signal);
}

void FaultInChild(const std::string& path) {
    PrepareChild(path);
    posix::InstallCrashHandlers();
    // Read through a volatile, so the compiler cannot see the address it writes to.
    volatile uintptr_t address = 0x10;
    *reinterpret_cast<volatile int*>(address) = 1;
}

TEST(CrashHandlerDeathTest, RaisedSegvIsReportedAndEndsTheProcess) {
    testsupport::TempDir dir("crash");
    const std::string path = dir / "crash.log";
    EXPECT_EXIT(RaiseInChild(path, SIGSEGV), ::testing::KilledBySignal(SIGSEGV), "");
    // raise() sends SI_TKILL (-6); the address field then holds the sender's pid and uid.
    ExpectCrashReport(testsupport::ReadFile(path), "SIGSEGV", "-6", "0x[0-9a-f]{16}");
}

TEST(CrashHandlerDeathTest, FaultNamesTheAddress) {
    testsupport::TempDir dir("crash");
    const std::string path = dir / "fault.log";
    EXPECT_EXIT(FaultInChild(path), ::testing::KilledBySignal(SIGSEGV), "");
    ExpectCrashReport(testsupport::ReadFile(path), "SIGSEGV", std::to_string(SEGV_MAPERR),
                      "0x0000000000000010");
}

TEST(CrashHandlerDeathTest, IllegalInstructionIsReportedAndEndsAsSegv) {
    testsupport::TempDir dir("crash");
    const std::string path = dir / "ill.log";
    EXPECT_EXIT(RaiseInChild(path, SIGILL), ::testing::KilledBySignal(SIGSEGV), "");
    ExpectCrashReport(testsupport::ReadFile(path), "SIGILL", "-6", "0x[0-9a-f]{16}");
}

TEST(CrashHandlerDeathTest, OtherSignalsAreRaisedAgainWithTheirDefaultAction) {
    testsupport::TempDir dir("crash");
    const std::string path = dir / "usr1.log";
    auto child = [&path] {
        PrepareChild(path);
        struct sigaction action {};
        action.sa_sigaction = &posix::CrashSignalHandler;
        action.sa_flags = SA_SIGINFO;
        sigaction(SIGUSR1, &action, nullptr);
        ::raise(SIGUSR1);
    };
    EXPECT_EXIT(child(), ::testing::KilledBySignal(SIGUSR1), "");
    const std::vector<std::string> lines = Lines(testsupport::ReadFile(path));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex(std::string(kStamp) +
                             "ERR\\|SIGUSR1\\. Signal received\\. Raising signal for default handling\\.")))
        << lines[0];
}

TEST(CrashHandlerDeathTest, RaiseSignalHandlerWritesOneLineAndRaises) {
    testsupport::TempDir dir("crash");
    const std::string path = dir / "term.log";
    auto child = [&path] {
        PrepareChild(path);
        ::signal(SIGTERM, &posix::RaiseSignalHandler);
        ::raise(SIGTERM);
    };
    EXPECT_EXIT(child(), ::testing::KilledBySignal(SIGTERM), "");
    EXPECT_TRUE(std::regex_match(
        testsupport::ReadFile(path),
        std::regex(std::string(kStamp) +
                   "ERR\\|SIGTERM\\. Signal received\\. Raising signal for default handling\\.\n")));
}

TEST(CrashHandlerDeathTest, WithoutLogFileTheReportGoesToStandardError) {
    auto child = [] {
        posix::InstallCrashHandlers();
        ::raise(SIGSEGV);
    };
    EXPECT_EXIT(child(), ::testing::KilledBySignal(SIGSEGV),
                "^Couldn't open log file: \n Segmentation fault at 0x0000000000000000 0x0000000000000000\n"
                " info.si_errno = 0\n info.si_code  = -6\n");
}

TEST(StackDump, WithoutFileOnlyTheMarkersAreWritten) {
    testsupport::TempDir dir("crash");
    const std::string captured = dir / "stderr";
    const int saved = ::dup(2);
    const int fd = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
    {
        posix::CSignalLogWriter writer(nullptr, true, SIGSEGV);
        monitoring::DumpStackTrace(writer);
    }
    ::dup2(saved, 2);
    ::close(saved);
    EXPECT_EQ(testsupport::ReadFile(captured),
              "Couldn't open log file: \n Backtrace:\n End of stack trace.\n");
}

TEST(StackDump, FramesStandBetweenTheMarkers) {
    testsupport::TempDir dir("crash");
    const std::string path = dir / "stack.log";
    {
        posix::CSignalLogWriter writer(path.c_str(), true, SIGSEGV);
        monitoring::DumpStackTrace(writer);
    }
    const std::vector<std::string> lines = Lines(testsupport::ReadFile(path));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_NE(lines.front().find("ERR|SIGSEGV.  Backtrace:"), std::string::npos) << lines.front();
    EXPECT_NE(lines.back().find("ERR|SIGSEGV.  End of stack trace."), std::string::npos) << lines.back();
    // backtrace_symbols_fd names the test binary among the frames.
    bool ownFrame = false;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i)
        ownFrame = ownFrame || lines[i].find("threads_test") != std::string::npos;
    EXPECT_TRUE(ownFrame) << testsupport::ReadFile(path);
}

}  // namespace
