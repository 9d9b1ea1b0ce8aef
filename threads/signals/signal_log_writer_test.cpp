/*
 * Runs the writer against real files in temporary directories and compares the whole text it
 * leaves. A replaceable clock makes the headers predictable, and standard error is redirected to a
 * file where the fallback output matters. Writers live in inner blocks, so their destructors have
 * closed the file and restored errno before the results are checked. The last tests cover the
 * record that publishes the log path, including a reader running beside a writer. The clock,
 * standard error and the umask belong to the whole process, so the tests that change them must not
 * run at the same time in one process.
 */
#include "threads/signals/signal_log_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/temp_dir.h"
#include "threads/signals/signal_log_settings.h"

namespace {

using posix::CSignalLogWriter;

// The clock the headers read while a fixed_clock_t lives.
timespec g_now{};
// The clock is a plain function pointer and can carry no data, so the instant comes from g_now.
int FixedClock(timespec* now) {
    *now = g_now;
    return 0;
}
// WriteHeader looks only at the result, so -1 is what makes it drop the time.
int FailingClock(timespec*) {
    errno = EINVAL;
    return -1;
}

// The instant is set before the clock is installed, so no header sees a stale one. The destructor
// installs the real clock, not the one before, so these objects must not be nested.
struct fixed_clock_t {
    fixed_clock_t(time_t seconds, long nanoseconds) {
        g_now = timespec{seconds, nanoseconds};
        posix::SetSignalLogClock(&FixedClock);
    }
    ~fixed_clock_t() { posix::SetSignalLogClock(nullptr); }
};

// Sends standard error to a file while it lives.
class stderr_capture_t {
public:
    explicit stderr_capture_t(const std::string& path) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Keeps the real standard error under a second descriptor for the destructor. After dup2,
        // descriptor 2 holds the file open by itself, so fd can be closed.
        m_saved = ::dup(2);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~stderr_capture_t() {
        ::dup2(m_saved, 2);
        ::close(m_saved);
    }

private:
    int m_saved = -1;
};

// Must be called on the thread that writes the header, since both sides print pthread_self() in
// decimal.
std::string ThreadText() {
    return "<" + std::to_string(static_cast<uint64_t>(pthread_self())) + ">";
}

// What a header written at that instant through gmtime says, as the oracle of the arithmetic.
std::string OracleStamp(time_t seconds, long nanoseconds) {
    std::tm fields{};
    gmtime_r(&seconds, &fields);
    char text[64];
    std::strftime(text, sizeof(text), "[%d.%m.%Y %H:%M:%S", &fields);
    char millis[32];  // room for any long: not every optimisation level proves the value below 1000
    // Integer division cuts to whole milliseconds just as the writer does: 123456789 gives ".123".
    std::snprintf(millis, sizeof(millis), ".%03ld UTC] ", nanoseconds / 1000000);
    return std::string(text) + millis;
}

// The writer appends, so the old file is removed first; otherwise a second call in the same
// directory would return two headers.
std::string WrittenHeader(const testsupport::TempDir& dir, int level, int signal) {
    const std::string path = dir / "header.log";
    std::filesystem::remove(path);
    {
        CSignalLogWriter writer(path.c_str(), true, signal);
        writer.WriteHeader(level);
    }
    return testsupport::ReadFile(path);
}

TEST(SignalLogWriter, HeaderDatesAreThoseOfTheCalendar) {
    testsupport::TempDir dir("siglog");
    struct Case {
        time_t seconds;
        long nanoseconds;
        const char* stamp;
    };
    // The dates sit at the edges of the arithmetic. The end of 2024 is day index 365, which is
    // found only with the leap row: 365 - 335 + 1 = 31 December. The first of March checks that no
    // 29 February is counted in 2023 or 2100.
    const Case cases[] = {
        {0, 500000000, "[01.01.1970 00:00:00.500 UTC] "},
        {951782400, 0, "[29.02.2000 00:00:00.000 UTC] "},  // leap by the 400-year rule
        {1709210096, 789000000, "[29.02.2024 12:34:56.789 UTC] "},
        {1735689599, 999999999, "[31.12.2024 23:59:59.999 UTC] "},  // last day of a leap year
        {1677628800, 0, "[01.03.2023 00:00:00.000 UTC] "},
        {4107542400, 0, "[01.03.2100 00:00:00.000 UTC] "},  // 2100 is not a leap year
    };
    for (const Case& c : cases) {
        fixed_clock_t clock(c.seconds, c.nanoseconds);
        EXPECT_EQ(WrittenHeader(dir, CSignalLogWriter::kPlain, SIGSEGV),
                  std::string(c.stamp) + ThreadText() + " sig  | SIGSEGV. ")
            << c.seconds;
    }
    // A sweep over four centuries against the C library's calendar.
    for (time_t seconds = 0; seconds < 13000000000; seconds += 86400 * 731 + 3671 * 7) {
        // Each step is 731 days and 25697 seconds (7:08:17), so the date and the time of day both
        // shift; the loop visits 206 instants.
        fixed_clock_t clock(seconds, 123456789);
        const std::string header = WrittenHeader(dir, CSignalLogWriter::kPlain, SIGSEGV);
        // Cutting at '<' leaves the time with its trailing space, which is the part the oracle
        // produces.
        ASSERT_EQ(header.substr(0, header.find('<')), OracleStamp(seconds, 123456789)) << seconds;
    }
}

TEST(SignalLogWriter, HeaderWithoutClockHasNoTime) {
    testsupport::TempDir dir("siglog");
    // Installed by hand because fixed_clock_t would put in the working clock; the last line of the
    // test must therefore bring the real one back.
    posix::SetSignalLogClock(&FailingClock);
    EXPECT_EQ(WrittenHeader(dir, CSignalLogWriter::kError, SIGILL), ThreadText() + " sig  | ERR|SIGILL. ");
    posix::SetSignalLogClock(nullptr);
}

TEST(SignalLogWriter, HeaderTagsAndSignalNames) {
    testsupport::TempDir dir("siglog");
    fixed_clock_t clock(0, 0);
    const std::string prefix = "[01.01.1970 00:00:00.000 UTC] " + ThreadText() + " sig  | ";
    struct Case {
        int level;
        int signal;
        const char* rest;
    };
    // The bare numbers 16 and 29 to 31 pin positions in the name table. 0, 32 and -1 lie just
    // outside it and give UNKNOWN, while level 7 has no tag and leaves the name alone.
    const Case cases[] = {
        {0, SIGHUP, "DBG|SIGHUP. "},    {1, SIGINT, "TRC|SIGINT. "},   {2, SIGTERM, "SIGTERM. "},
        {3, SIGUSR1, "WARN|SIGUSR1. "}, {4, SIGSEGV, "ERR|SIGSEGV. "}, {4, 16, "ERR|SIGSTKFLT. "},
        {4, 29, "ERR|SIGIO/SIGPOLL. "}, {4, 30, "ERR|SIGPWR. "},       {4, 31, "ERR|SIGSYS. "},
        {4, 0, "ERR|UNKNOWN. "},        {4, 32, "ERR|UNKNOWN. "},      {4, -1, "ERR|UNKNOWN. "},
        {7, SIGABRT, "SIGABRT. "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WrittenHeader(dir, c.level, c.signal), prefix + c.rest) << c.level << " " << c.signal;
}

TEST(SignalLogWriter, NumbersAndLines) {
    testsupport::TempDir dir("siglog");
    fixed_clock_t clock(0, 0);
    const std::string path = dir / "numbers.log";
    {
        CSignalLogWriter writer(path.c_str(), true, SIGSEGV);
        writer.WriteHex64(0, true);
        writer.WriteHex64(0x89abcdefULL, true);
        // Written without a line end, so the "|" that follows shows that nothing comes after the
        // last digit.
        writer.WriteHex64(0xfedcba9876543210ULL, false);
        writer.Write("|", 2, false, true);
        writer.WriteHex(-1);
        writer.WriteHex(0);
        writer.WriteHex(0x1f);
        // The magnitude 8000000000000000 does not fit a signed 64-bit integer, so this checks the
        // unsigned negation in SignedText.
        writer.WriteHex(INT64_MIN);
        writer.WriteInt(INT_MIN, true);
        writer.WriteInt(42, false);
        writer.Write(" plain", 2, false, true);
        // The number follows the text directly, so a separator has to be part of the text. The
        // space in front of "Failed" adds to the one ending the header, hence two in the expected
        // line.
        writer.WriteError(" Failed:", 13, 4);
    }
    const std::string header = "[01.01.1970 00:00:00.000 UTC] " + ThreadText() + " sig  | ";
    EXPECT_EQ(testsupport::ReadFile(path),
              "0x0000000000000000\n"
              "0x0000000089abcdef\n"
              "0xfedcba9876543210|\n"
              "-1\n"
              "0\n"
              "1f\n"
              "-8000000000000000\n"
              "-2147483648\n"
              "42 plain\n" +
                  header + "ERR|SIGSEGV.  Failed:13\n");
}

TEST(SignalLogWriter, SigInfoLines) {
    testsupport::TempDir dir("siglog");
    fixed_clock_t clock(0, 250000000);
    const std::string path = dir / "info.log";
    siginfo_t info{};
    info.si_errno = 5;
    info.si_code = -6;
    // The address is only printed, never read through, so it need not point to anything.
    info.si_addr = reinterpret_cast<void*>(0x1234);
    {
        CSignalLogWriter writer(path.c_str(), true, SIGSEGV);
        writer.WriteSigInfo(info);
    }
    const std::string header = "[01.01.1970 00:00:00.250 UTC] " + ThreadText() + " sig  | ERR|SIGSEGV. ";
    EXPECT_EQ(testsupport::ReadFile(path),
              header + " Segmentation fault at 0x0000000000000000 0x0000000000000000\n" + header +
                  " info.si_errno = 5\n" + header + " info.si_code  = -6\n" + header +
                  " info.si_addr  = 0x0000000000001234\n");
}

TEST(SignalLogWriter, WithoutPathTextGoesToStandardErrorWithoutHeaders) {
    testsupport::TempDir dir("siglog");
    const std::string captured = dir / "stderr";
    {
        // Declared before the writer, because the constructor already reports the missing file on
        // standard error; the reverse order of destruction also keeps the redirection until the
        // writer is gone.
        stderr_capture_t capture(captured);
        CSignalLogWriter writer(nullptr, true, SIGSEGV);
        EXPECT_EQ(writer.GetFd(), -1);
        // Asks for a header, but WriteHeader returns at once without a descriptor, so only the
        // text arrives.
        writer.Write("first", 4, true, true);
        writer.WriteHex64(1, true);
        writer.WriteError("error ", 2, 4);
    }
    EXPECT_EQ(testsupport::ReadFile(captured),
              "Couldn't open log file: \nfirst\n0x0000000000000001\nerror 2\n");
}

TEST(SignalLogWriter, UnopenablePathIsNamedOnStandardError) {
    testsupport::TempDir dir("siglog");
    const std::string captured = dir / "stderr";
    // The directory "missing" does not exist, and O_CREAT creates only the file itself, so open
    // fails.
    const std::string path = dir / "missing/x.log";
    {
        stderr_capture_t capture(captured);
        CSignalLogWriter writer(path.c_str(), true, SIGSEGV);
        writer.Write("text", 4, true, true);
    }
    EXPECT_EQ(testsupport::ReadFile(captured), "Couldn't open log file: " + path + "\ntext\n");
}

TEST(SignalLogWriter, SymbolicLinkIsRefusedWithoutFollowingAndFollowedOtherwise) {
    testsupport::TempDir dir("siglog");
    const std::string target = dir.WriteFile("target", "kept\n");
    const std::string link = dir / "link.log";
    std::filesystem::create_symlink(target, link);
    const std::string captured = dir / "stderr";
    {
        stderr_capture_t capture(captured);
        // O_NOFOLLOW makes open fail when the last part of the path is a symbolic link, so the
        // text goes to standard error and the target keeps its content.
        CSignalLogWriter writer(link.c_str(), false, SIGSEGV);
        EXPECT_EQ(writer.GetFd(), -1);
        writer.Write("refused", 2, true, true);
    }
    EXPECT_EQ(testsupport::ReadFile(target), "kept\n");
    EXPECT_EQ(testsupport::ReadFile(captured), "Couldn't open log file: " + link + "\nrefused\n");
    {
        CSignalLogWriter writer(link.c_str(), true, SIGSEGV);
        writer.Write("followed", 2, false, true);
    }
    EXPECT_EQ(testsupport::ReadFile(target), "kept\nfollowed\n");
}

TEST(SignalLogWriter, CreatesTheFileWithMode0640AndAppends) {
    testsupport::TempDir dir("siglog");
    const std::string path = dir / "new.log";
    // With the mask cleared, the file shows exactly the mode passed to open; a mask of 077 would
    // turn 0640 into 0600. The mask is put back once the file exists.
    const mode_t oldMask = ::umask(0);
    {
        CSignalLogWriter writer(path.c_str(), true, SIGSEGV);
        writer.Write("one", 2, false, true);
    }
    ::umask(oldMask);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask 07777 drops the file type bits, which st_mode holds too.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    {
        CSignalLogWriter writer(path.c_str(), true, SIGSEGV);
        writer.Write("two", 2, false, true);
    }
    EXPECT_EQ(testsupport::ReadFile(path), "one\ntwo\n");
}

TEST(SignalLogWriter, RestoresErrnoWhenItHadAFile) {
    testsupport::TempDir dir("siglog");
    const std::string path = dir / "errno.log";
    // Set before the writer exists, as the constructor takes the value to restore. The changes
    // inside the block stand for a handler's own calls and must not show afterwards.
    errno = EAGAIN;
    {
        CSignalLogWriter writer(path.c_str(), true, SIGSEGV);
        errno = 0;
        writer.Write("x", 2, true, true);
        errno = EBADF;
    }
    EXPECT_EQ(errno, EAGAIN);
}

TEST(SignalLogSettings, PathIsPublishedAndCut) {
    posix::SSignalLogSettings settings;
    EXPECT_EQ(settings.GetPath(), nullptr);
    EXPECT_TRUE(settings.GetFollowLinks());
    settings.SetPath("/var/log/a.log");
    EXPECT_STREQ(settings.GetPath(), "/var/log/a.log");
    settings.SetPath("/var/log/b.log");
    EXPECT_STREQ(settings.GetPath(), "/var/log/b.log");
    // Longer than kMaxPathSize, so the path is cut to 4095 characters, leaving room for the
    // terminating zero.
    const std::string longPath(5000, 'p');
    settings.SetPath(longPath);
    EXPECT_EQ(std::string(settings.GetPath()), longPath.substr(0, 4095));
    settings.SetFollowLinks(false);
    EXPECT_FALSE(settings.GetFollowLinks());
}

TEST(SignalLogSettings, ReadersSeeWholePathsWhileItChanges) {
    posix::SSignalLogSettings settings;
    // The two paths differ in both letter and length, so a mixture of them would equal neither.
    const std::string first(300, 'a');
    const std::string second(200, 'b');
    // A path must be set before the reader starts, since it builds a std::string from GetPath(),
    // which must not be null.
    settings.SetPath(first);
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) {
            // The copy may still run while newer paths are published; it stays valid because
            // published texts are not freed or moved.
            const std::string seen = settings.GetPath();
            ASSERT_TRUE(seen == first || seen == second) << seen.size();
        }
    });
    // Begins with the second path, so every call is a real change; a path equal to the current one
    // would return early and publish nothing.
    for (int i = 0; i < 2000; ++i)
        settings.SetPath(i % 2 == 0 ? second : first);
    // Must come before join, or the reader would loop forever.
    done.store(true);
    reader.join();
}

}  // namespace
