/*
 * Writes the calling thread's stack to the signal log: the marker lines go through the writer, the
 * frames straight to its descriptor.
 */
#include "threads/signals/stack_dump.h"

#include <execinfo.h>

#include "threads/signals/signal_log_writer.h"

namespace monitoring {

void DumpStackTrace(posix::CSignalLogWriter& writer) noexcept {
    constexpr int kMaxFrames = 32;
    writer.Write(" Backtrace:", posix::CSignalLogWriter::kError, true, true);
    void* frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);
    // Unlike backtrace_symbols, this call does not use malloc.
    if (writer.GetFd() != -1) backtrace_symbols_fd(frames, count, writer.GetFd());
    writer.Write(" End of stack trace.", posix::CSignalLogWriter::kError, true, true);
}

}  // namespace monitoring
