#pragma once

namespace posix {
class CSignalLogWriter;
}

namespace monitoring {

// Writes the calling thread's stack (at most 32 frames, one line each as the C library's
// backtrace_symbols_fd prints them) between the lines " Backtrace:" and " End of stack trace.".
// Usable inside a signal handler once backtrace has been called outside one (see
// posix::InstallCrashHandlers). Without an open file the frames go nowhere.
void DumpStackTrace(posix::CSignalLogWriter& writer) noexcept;

}  // namespace monitoring
