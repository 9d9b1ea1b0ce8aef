/*
 * Formats log lines in fixed stack buffers and sends them out with plain write calls, so it can
 * run inside a signal handler. The constructor settles where text goes: to the log file it opened,
 * or to standard error when there is no descriptor. Write puts out an optional header, then the
 * text, then an optional line end, and the number methods turn their value into text and hand it
 * to Write or Put. The writers share one piece of state, the atomic clock pointer, which is read
 * for each header.
 */
#include "threads/signals/signal_log_writer.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace posix {

namespace {

constexpr int kStdErr = 2;
// The process log's mode: registers and backtraces are not for other users.
constexpr mode_t kLogFileMode = 0640;
// 64 bits take at most 20 decimal or 16 hexadecimal digits, so the digits, a sign and the
// terminating zero fit and the digit loops need no bounds check.
constexpr std::size_t kNumberBufferSize = 256;
constexpr char kDigits[] = "0123456789abcdef";

int RealClock(timespec* now) {
    return clock_gettime(CLOCK_REALTIME, now);
}

// Not null at any time, as SetSignalLogClock swaps null for RealClock; WriteHeader therefore calls
// it unchecked.
std::atomic<signal_clock_t> g_clock{&RealClock};

// Indexed by the level constants 0 to 4; the empty entry is kPlain. WriteHeader checks the range
// before it indexes.
const char* const kLevelTags[] = {"DBG|", "TRC|", "", "WARN|", "ERR|"};

// The position is the Linux signal number, so SIGSEGV must stay at 11; slot 0 answers for numbers
// outside the table.
const char* const kSignalNames[] = {
    "UNKNOWN",   "SIGHUP",  "SIGINT",    "SIGQUIT", "SIGILL",   "SIGTRAP",       "SIGABRT", "SIGBUS",
    "SIGFPE",    "SIGKILL", "SIGUSR1",   "SIGSEGV", "SIGUSR2",  "SIGPIPE",       "SIGALRM", "SIGTERM",
    "SIGSTKFLT", "SIGCHLD", "SIGCONT",   "SIGSTOP", "SIGTSTP",  "SIGTTIN",       "SIGTTOU", "SIGURG",
    "SIGXCPU",   "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGWINCH", "SIGIO/SIGPOLL", "SIGPWR",  "SIGSYS"};

// Digits of value in the base, right-aligned so that they end at `end`; returns their start.
char* UnsignedDigits(char* end, uint64_t value, unsigned base) noexcept {
    char* cursor = end;
    // The test comes after the first digit so that zero gives "0" and not an empty text. For 42 in
    // base 10 the loop stores '2', then '4' in front of it.
    do {
        *--cursor = kDigits[value % base];
        value /= base;
    } while (value != 0);
    return cursor;
}

// A signed number in the base, "-" in front of the magnitude when negative, zero-terminated in
// the buffer; returns the start of the text.
char* SignedText(char (&buffer)[kNumberBufferSize], int64_t value, unsigned base) noexcept {
    char* end = buffer + kNumberBufferSize - 1;
    *end = '\0';
    // The magnitude in unsigned arithmetic, so the most negative value has one too.
    const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    char* start = UnsignedDigits(end, magnitude, base);
    // The sign goes in last because the digits grow to the left: -31 in base 16 gives "1f", then
    // "-1f".
    if (value < 0) *--start = '-';
    return start;
}

// Appends text to a fixed buffer; stops quietly at its end.
class stack_text_t {
public:
    void Append(const char* text) noexcept {
        while (*text != '\0' && m_size < sizeof(m_data) - 1)
            m_data[m_size++] = *text++;
        m_data[m_size] = '\0';
    }
    // The width is a minimum: 5 with width 2 gives "05", a longer value is not cut, and width 0
    // adds no padding.
    void AppendNumber(uint64_t value, int width) noexcept {
        char digits[kNumberBufferSize];
        char* end = digits + sizeof(digits) - 1;
        *end = '\0';
        char* start = UnsignedDigits(end, value, 10);
        for (int missing = width - static_cast<int>(end - start); missing > 0; --missing)
            Append("0");
        Append(start);
    }
    const char* Data() const noexcept { return m_data; }
    std::size_t Size() const noexcept { return m_size; }

private:
    // With a four-digit year a header takes at most 80 characters: 30 for the time, 22 for the
    // thread, 8 for " sig  | ", 5 for the tag, 13 for the name and 2 for the end.
    char m_data[192] = {};
    std::size_t m_size = 0;
};

bool IsLeapYear(int64_t year) noexcept {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// "[dd.mm.yyyy hh:mm:ss.mmm UTC] " by arithmetic alone: no library call is safe in a handler.
void AppendUtcTime(stack_text_t& text, const timespec& now) noexcept {
    // Entry m is the number of days before month m + 1, and the last entry is the length of the
    // year. A day index is below that length, so the month search stops at 12 at the latest.
    static constexpr int kCumulativeDays[2][13] = {
        {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
        {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366}};
    // Needs a time from 1970 on, since division rounds toward zero; WriteHeader checks that first.
    // 1709210096 gives day 19782 and second 45296, which is 12:34:56. The years up to 2023 take
    // 19723 days, leaving 59; in the leap row 59 is below 60, so the month is 2 and the day 59 -
    // 31 + 1 = 29.
    int64_t days = now.tv_sec / 86400;
    const int64_t secondOfDay = now.tv_sec % 86400;
    int64_t year = 1970;
    for (;;) {
        const int64_t yearDays = IsLeapYear(year) ? 366 : 365;
        if (days < yearDays) break;
        days -= yearDays;
        ++year;
    }
    const int* table = kCumulativeDays[IsLeapYear(year) ? 1 : 0];
    int month = 1;
    while (days >= table[month])
        ++month;
    const int64_t day = days - table[month - 1] + 1;
    text.Append("[");
    text.AppendNumber(static_cast<uint64_t>(day), 2);
    text.Append(".");
    text.AppendNumber(static_cast<uint64_t>(month), 2);
    text.Append(".");
    text.AppendNumber(static_cast<uint64_t>(year), 4);
    text.Append(" ");
    text.AppendNumber(static_cast<uint64_t>(secondOfDay / 3600), 2);
    text.Append(":");
    text.AppendNumber(static_cast<uint64_t>(secondOfDay / 60 % 60), 2);
    text.Append(":");
    text.AppendNumber(static_cast<uint64_t>(secondOfDay % 60), 2);
    text.Append(".");
    // Cuts rather than rounds, so 999999999 gives 999 and cannot spill into the next second.
    text.AppendNumber(static_cast<uint64_t>(now.tv_nsec / 1000000), 3);
    text.Append(" UTC] ");
}

}  // namespace

int WriteFully(int fd, const char* data, std::size_t size) noexcept {
    while (size > 0) {
        // One call may take only part of the data; the loop then goes on behind the bytes taken.
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return errno;
        // A write of zero bytes sets no errno, and trying again could loop forever.
        if (written == 0) return EIO;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

void SetSignalLogClock(signal_clock_t clock) noexcept {
    g_clock.store(clock != nullptr ? clock : &RealClock);
}

const char* GetSignalName(int signal) noexcept {
    if (signal < 1 || signal >= static_cast<int>(sizeof(kSignalNames) / sizeof(kSignalNames[0])))
        return kSignalNames[0];
    return kSignalNames[signal];
}

// errno is saved here, before open or the writes below can change it.
CSignalLogWriter::CSignalLogWriter(const char* path, bool followLinks, int signal) noexcept
    : m_signal(signal), m_savedErrno(errno) {
    if (path != nullptr) {
        // With O_APPEND each write lands at the current end of the file, so text written through
        // other descriptors is not overwritten. O_CLOEXEC keeps the descriptor from a program
        // started with exec.
        const int flags = O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
        m_fd = ::open(path, flags, kLogFileMode);
        if (m_fd != -1) return;
    }
    const char prefix[] = "Couldn't open log file: ";
    WriteFully(kStdErr, prefix, sizeof(prefix) - 1);
    if (path != nullptr) WriteFully(kStdErr, path, std::strlen(path));
    WriteFully(kStdErr, "\n", 1);
}

CSignalLogWriter::~CSignalLogWriter() {
    if (m_fd == -1) return;
    ::fsync(m_fd);
    ::close(m_fd);
    // Comes last because fsync and close may set errno themselves.
    errno = m_savedErrno;
}

void CSignalLogWriter::PutBytes(const char* text, std::size_t size) noexcept {
    if (m_fd == -1) {
        WriteFully(kStdErr, text, size);
        return;
    }
    WriteFully(m_fd, text, size);
    ::fsync(m_fd);
}

void CSignalLogWriter::Put(const char* text) noexcept {
    PutBytes(text, std::strlen(text));
}

// Leaves out the time when the clock fails or reports a moment before 1970, and the tag when the
// level is outside 0 to 4; the rest of the header is still written. It does not sync: in Write,
// the Put that follows does.
void CSignalLogWriter::WriteHeader(int level) noexcept {
    if (m_fd == -1) return;
    stack_text_t header;
    timespec now{};
    if (g_clock.load()(&now) == 0 && now.tv_sec >= 0) AppendUtcTime(header, now);
    header.Append("<");
    header.AppendNumber(static_cast<uint64_t>(pthread_self()), 0);
    header.Append(">");
    header.Append(" sig  | ");
    if (level >= kDebug && level <= kError) header.Append(kLevelTags[level]);
    header.Append(GetSignalName(m_signal));
    header.Append(". ");
    // The header in one piece keeps it whole when handlers on several threads write at once.
    WriteFully(m_fd, header.Data(), header.Size());
}

void CSignalLogWriter::Write(const char* text, int level, bool header, bool lineEnd) noexcept {
    if (header) WriteHeader(level);
    Put(text);
    if (lineEnd) Put("\n");
}

void CSignalLogWriter::WriteError(const char* text, int errorNumber, int level) noexcept {
    Write(text, level, true, false);
    WriteInt(errorNumber, true);
}

void CSignalLogWriter::WriteHex64(uint64_t value, bool lineEnd) noexcept {
    // "0x", 16 digits and the terminating zero. The shift runs from 60 down to 0, so the highest
    // digit comes first.
    char digits[19] = {'0', 'x'};
    for (int i = 0; i < 16; ++i)
        digits[2 + i] = kDigits[(value >> (60 - 4 * i)) & 0xf];
    digits[18] = '\0';
    Put(digits);
    if (lineEnd) Put("\n");
}

void CSignalLogWriter::WriteHex(int64_t value) noexcept {
    char buffer[kNumberBufferSize];
    Write(SignedText(buffer, value, 16), kPlain, false, true);
}

void CSignalLogWriter::WriteInt(int value, bool lineEnd) noexcept {
    char buffer[kNumberBufferSize];
    Write(SignedText(buffer, value, 10), kPlain, false, lineEnd);
}

// Does not go through SignedText, whose signed parameter would turn values above INT64_MAX
// negative.
void CSignalLogWriter::WriteUInt(uint64_t value, bool lineEnd) noexcept {
    char buffer[kNumberBufferSize];
    char* end = buffer + kNumberBufferSize - 1;
    *end = '\0';
    Write(UnsignedDigits(end, value, 10), kPlain, false, lineEnd);
}

// Writes four lines, each with its own error header; the pieces after a header carry none, so they
// join the line already begun.
void CSignalLogWriter::WriteSigInfo(const siginfo_t& info) noexcept {
    // Which fault addresses belong here is not known to the handler; both are written as zeros.
    Write(" Segmentation fault at ", kError, true, false);
    WriteHex64(0, false);
    Write(" ", kError, false, false);
    WriteHex64(0, true);
    Write(" info.si_errno = ", kError, true, false);
    WriteInt(info.si_errno, true);
    Write(" info.si_code  = ", kError, true, false);
    WriteInt(info.si_code, true);
    Write(" info.si_addr  = ", kError, true, false);
    WriteHex64(reinterpret_cast<uint64_t>(info.si_addr), true);
}

}  // namespace posix
