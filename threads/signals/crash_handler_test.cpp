/*
 * Checks the crash reports by letting death-test children die of a signal and reading, in the
 * parent, the log file each child left behind. Children run on a fixed clock, so the time stamp
 * can be compared as text, while thread ids, registers and frames differ from run to run and are
 * checked by their form. AfterHeader strips the header from a line, and both ExpectCrashReport and
 * RaisingLine build on it. The StackDump cases kill nothing and run in the test process itself.
 */
#include "threads/signals/crash_handler.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "threads/signals/signal_log_settings.h"
#include "threads/signals/signal_log_writer.h"
#include "threads/signals/stack_dump.h"

namespace {

// 0 s and 500000000 ns print as 00:00:00.500, so kStamp matches and the milliseconds are covered
// too.
int HalfSecondAfterEpoch(timespec* now) {
    *now = timespec{0, 500000000};
    return 0;
}

// Prepares the forked child: reports go to `path` with a fixed clock.
void PrepareChild(const std::string& path) {
    posix::SetSignalLogPath(path);
    posix::SetSignalLogClock(&HalfSecondAfterEpoch);
}

// The text "a\nb\n" gives two entries and an empty text none. A missing newline at the very end
// goes unnoticed here.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

constexpr char kStamp[] = "[01.01.1970 00:00:00.500 UTC] ";

// Looks at the half-open range from..to. An empty range is no number, so a header with "<>" is
// turned down.
bool IsDigits(const std::string& text, std::size_t from, std::size_t to) {
    if (from >= to) return false;
    for (std::size_t i = from; i < to; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

bool IsHex(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The part of a report line after its header "[time] <thread> sig  | ERR|<signal>. ", or nullopt
// when the line does not begin with such a header. The thread id is stored in `thread`.
std::optional<std::string> AfterHeader(const std::string& line, const std::string& signal,
                                       std::string& thread) {
    const std::string stamp = kStamp;
    // The size check stands before the index, so a line that ends with the stamp is refused.
    if (line.compare(0, stamp.size(), stamp) != 0 || line.size() <= stamp.size() || line[stamp.size()] != '<')
        return std::nullopt;
    const std::size_t close = line.find('>', stamp.size());
    if (close == std::string::npos || !IsDigits(line, stamp.size() + 1, close)) return std::nullopt;
    // The stamp has 30 characters, so in "<4711>" the bracket opens at 30 and closes at 35, and
    // the id is the 35 - 30 - 1 = 4 characters from 31 on.
    thread = line.substr(stamp.size() + 1, close - stamp.size() - 1);
    // Only one space after the dot belongs to the header. Report lines that start with a space of
    // their own keep it, which is why the expected texts below begin with one.
    const std::string rest = " sig  | ERR|" + signal + ". ";
    if (line.compare(close + 1, rest.size(), rest) != 0) return std::nullopt;
    return line.substr(close + 1 + rest.size());
}

// Checks the report of the crash handler line by line; `signal` is the name in the headers and
// siAddr the expected address text (empty: any 16 hexadecimal digits).
void ExpectCrashReport(const std::string& text, const std::string& signal, const std::string& siCode,
                       const std::string& siAddr) {
    const std::vector<std::string> lines = Lines(text);
    // The minimum is 30 lines: four of signal information, 23 registers, the opening marker, one
    // frame and the end marker. A shorter report stops the check here, before lines are read by
    // index.
    ASSERT_GE(lines.size(), 4u + 23u + 3u) << text;
    std::string thread;
    std::string sameThread;
    // The first line sets the thread id that later lines must repeat. A line without a header
    // yields "<no header>", so the comparison of its text fails as well and no empty optional is
    // read.
    auto body = [&](std::size_t at) {
        const auto after = AfterHeader(lines[at], signal, sameThread);
        EXPECT_TRUE(after) << lines[at];
        if (thread.empty()) thread = sameThread;
        EXPECT_EQ(sameThread, thread) << lines[at];  // one report, one thread
        return after.value_or("<no header>");
    };
    // This line holds zeros for a real fault and for SIGILL too; the address of a fault shows only
    // in the si_addr line.
    EXPECT_EQ(body(0), " Segmentation fault at 0x0000000000000000 0x0000000000000000");
    EXPECT_EQ(body(1), " info.si_errno = 0");
    EXPECT_EQ(body(2), " info.si_code  = " + siCode);
    const std::string address = body(3);
    if (siAddr.empty()) {
        EXPECT_EQ(address.size(), std::string(" info.si_addr  = 0x").size() + 16) << address;
        EXPECT_EQ(address.rfind(" info.si_addr  = 0x", 0), 0u) << address;
        EXPECT_TRUE(IsHex(address.substr(std::string(" info.si_addr  = 0x").size()))) << address;
    } else {
        EXPECT_EQ(address, " info.si_addr  = " + siAddr);
    }
    std::size_t at = 4;
    for (int reg = 0; reg < 23; ++reg, ++at) {
        const std::string prefix = " reg[" + std::to_string(reg) + "]  = 0x";
        const std::string value = body(at);
        EXPECT_EQ(value.rfind(prefix, 0), 0u) << value;
        // The min keeps substr from throwing on a short line: "<no header>" has 11 characters
        // against 13 in " reg[0]  = 0x", so the digits come out empty and IsHex fails.
        std::string digits = value.substr(std::min(prefix.size(), value.size()));
        // The general registers are signed, so a minus sign may follow the "0x".
        if (!digits.empty() && digits[0] == '-') digits.erase(0, 1);
        EXPECT_TRUE(IsHex(digits)) << value;
    }
    EXPECT_EQ(body(at), " Backtrace:");
    ++at;
    std::size_t frames = 0;
    std::string ignored;
    // Frame lines carry no report header, so the first line that has one ends the count. Its
    // thread id goes to a separate variable to leave the compared ones alone.
    for (; at < lines.size() && !AfterHeader(lines[at], signal, ignored); ++at)
        ++frames;
    EXPECT_GE(frames, 1u);
    EXPECT_LE(frames, 32u);
    // Without this stop a report cut off within the frames would be indexed past its end.
    ASSERT_LT(at, lines.size()) << "no end line";
    EXPECT_EQ(body(at), " End of stack trace.");
    EXPECT_EQ(at + 1, lines.size()) << "lines after the end of the report";
}

// The one line of a signal that is raised again, or "<no header>".
std::string RaisingLine(const std::string& text, const std::string& signal) {
    const std::vector<std::string> lines = Lines(text);
    std::string thread;
    // The count takes the place of the text, so an empty log shows up as "<0 lines>" in the
    // failure message.
    if (lines.size() != 1) return "<" + std::to_string(lines.size()) + " lines>";
    return AfterHeader(lines[0], signal, thread).value_or("<no header>");
}

void RaiseInChild(const std::string& path, int signal) {
    // The path and clock must be set before the signal, as the handler reads the settings when it
    // runs.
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
    ExpectCrashReport(testsupport::ReadFile(path), "SIGSEGV", "-6", "");
}

TEST(CrashHandlerDeathTest, FaultNamesTheAddress) {
    testsupport::TempDir dir("crash");
    const std::string path = dir / "fault.log";
    EXPECT_EXIT(FaultInChild(path), ::testing::KilledBySignal(SIGSEGV), "");
    // Nothing is mapped at 0x10, hence SEGV_MAPERR, and the address is padded to 16 digits.
    ExpectCrashReport(testsupport::ReadFile(path), "SIGSEGV", std::to_string(SEGV_MAPERR),
                      "0x0000000000000010");
}

TEST(CrashHandlerDeathTest, IllegalInstructionIsReportedAndEndsAsSegv) {
    testsupport::TempDir dir("crash");
    const std::string path = dir / "ill.log";
    // The child dies of SIGSEGV although SIGILL was raised; only the report's headers still name
    // the original signal.
    EXPECT_EXIT(RaiseInChild(path, SIGILL), ::testing::KilledBySignal(SIGSEGV), "");
    ExpectCrashReport(testsupport::ReadFile(path), "SIGILL", "-6", "");
}

TEST(CrashHandlerDeathTest, OtherSignalsAreRaisedAgainWithTheirDefaultAction) {
    testsupport::TempDir dir("crash");
    const std::string path = dir / "usr1.log";
    auto child = [&path] {
        PrepareChild(path);
        // InstallCrashHandlers covers just SIGSEGV and SIGILL, so the handler is installed for
        // SIGUSR1 by hand to reach its other branch.
        struct sigaction action {};
        action.sa_sigaction = &posix::CrashSignalHandler;
        action.sa_flags = SA_SIGINFO;
        sigaction(SIGUSR1, &action, nullptr);
        ::raise(SIGUSR1);
    };
    EXPECT_EXIT(child(), ::testing::KilledBySignal(SIGUSR1), "");
    EXPECT_EQ(RaisingLine(testsupport::ReadFile(path), "SIGUSR1"),
              "Signal received. Raising signal for default handling.");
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
    const std::string text = testsupport::ReadFile(path);
    EXPECT_EQ(RaisingLine(text, "SIGTERM"), "Signal received. Raising signal for default handling.");
    // Lines would accept a last line without its newline, so that is checked on the raw text.
    EXPECT_EQ(text.back(), '\n');
}

TEST(CrashHandlerDeathTest, WithoutLogFileTheReportGoesToStandardError) {
    // PrepareChild is left out on purpose: with no path set the report goes to standard error,
    // without headers. The pattern stops before the registers, whose values vary.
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
    // Keeps the real standard error so that it can be put back once the output has been captured.
    const int saved = ::dup(2);
    const int fd = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
    {
        // The writer lives in a scope of its own, so it is gone before descriptor 2 is restored.
        // With a null path no frames are written, just the two markers.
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
    // At least one frame must stand between the two markers.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_NE(lines.front().find("ERR|SIGSEGV.  Backtrace:"), std::string::npos) << lines.front();
    EXPECT_NE(lines.back().find("ERR|SIGSEGV.  End of stack trace."), std::string::npos) << lines.back();
    // backtrace_symbols_fd names the test binary among the frames.
    bool ownFrame = false;
    // Skips the first and last line, which are the markers. The match depends on the test binary
    // being called threads_test.
    for (std::size_t i = 1; i + 1 < lines.size(); ++i)
        ownFrame = ownFrame || lines[i].find("threads_test") != std::string::npos;
    EXPECT_TRUE(ownFrame) << testsupport::ReadFile(path);
}

}  // namespace
