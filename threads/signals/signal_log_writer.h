#pragma once

#include <signal.h>
#include <time.h>

#include <cstddef>
#include <cstdint>

namespace posix {

// Writes log lines from inside a signal handler: no locks, no heap, no exceptions. It opens the
// log file with a descriptor of its own, writes each piece with plain write calls followed by
// fsync, and closes the file when destroyed; without a file everything goes to standard error,
// without headers. Lines carry a header in the style of the process log:
//     "[dd.mm.yyyy hh:mm:ss.mmm UTC] <thread> sig  | " level tag, signal name, ". "
//
// Lives on the stack of one handler call; one thread.
class CSignalLogWriter {
public:
    // Levels of the header's tag: DBG|, TRC|, none, WARN|, ERR|.
    static constexpr int kDebug = 0;
    static constexpr int kTrace = 1;
    static constexpr int kPlain = 2;
    static constexpr int kWarning = 3;
    static constexpr int kError = 4;

    // path may be null (no log file known). With followLinks false a symbolic link at the path is
    // refused. A file that is created gets mode 0640 before the umask.
    CSignalLogWriter(const char* path, bool followLinks, int signal) noexcept;
    // Flushes and closes the file and restores errno; without a file it does nothing.
    ~CSignalLogWriter();
    CSignalLogWriter(const CSignalLogWriter&) = delete;
    CSignalLogWriter& operator=(const CSignalLogWriter&) = delete;

    void Write(const char* text, int level, bool header, bool lineEnd) noexcept;
    // The text (with a header), then the error number in decimal and a line end.
    void WriteError(const char* text, int errorNumber, int level) noexcept;
    // "0x" and exactly 16 lower-case digits.
    void WriteHex64(uint64_t value, bool lineEnd) noexcept;
    // Lower-case digits without "0x" or leading zeros, "-" and the magnitude when negative; then a
    // line end.
    void WriteHex(int64_t value) noexcept;
    void WriteInt(int value, bool lineEnd) noexcept;
    // Unsigned decimal, then a line end when asked.
    void WriteUInt(uint64_t value, bool lineEnd) noexcept;
    void WriteSigInfo(const siginfo_t& info) noexcept;
    void WriteHeader(int level) noexcept;
    int GetFd() const noexcept { return m_fd; }

private:
    // One piece to the file (then fsync) or to standard error.
    void Put(const char* text) noexcept;
    void PutBytes(const char* text, std::size_t size) noexcept;

    int m_fd = -1;
    int m_signal;
    int m_savedErrno;
};

// The clock of the headers (clock_gettime of CLOCK_REALTIME unless a test installs another). The
// function must be async-signal-safe; nullptr restores the real clock.
using signal_clock_t = int (*)(timespec* now);
void SetSignalLogClock(signal_clock_t clock) noexcept;

// Writes every byte to the descriptor, again after an interruption; async-signal-safe. Returns 0,
// or the errno of the write that failed (EIO when a write took nothing).
int WriteFully(int fd, const char* data, std::size_t size) noexcept;

// The Linux name of a signal number ("SIGSEGV"), "UNKNOWN" outside 1 to 31.
const char* GetSignalName(int signal) noexcept;

}  // namespace posix
