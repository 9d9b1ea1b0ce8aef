#pragma once

#include <cstddef>
#include <initializer_list>

namespace posix {

// Empties the signal mask and puts the default action back on signals 1 to 31 (SIGKILL and
// SIGSTOP aside). Failures are posix::errno_exc_t ("Failed to creat empty sigset.", "Failed to
// clear sigprocmask.", "Failed to set default handler for signal: <n>.") under the trace line
// "Failed to clear signal handlers.".
void ResetSignalHandlers();

// The same without throwing or allocating, for a child between fork and exec: 0 on success, else
// errno, with failedSignal set to the signal whose handler could not be reset (0 for the mask).
int ResetSignalHandlersNoThrow(int& failedSignal) noexcept;

// Closes every descriptor above 2 that is not among keep (close_range where the kernel has it).
// Results are ignored. Neither allocates nor throws, so a child may call it before exec.
void CloseDescriptorsExcept(const int* keep, size_t count) noexcept;
inline void CloseDescriptorsExcept(std::initializer_list<int> keep) noexcept {
    CloseDescriptorsExcept(keep.begin(), keep.size());
}

// What CloseDescriptorsExcept does where close_range is refused: closes the open descriptors in
// [first, last] as /proc/self/fd lists them (opened and read in the call, without allocating), so
// that none survives above a lowered soft RLIMIT_NOFILE; without /proc every number below the
// hard limit (at most 2^20 when there is none). Async-signal-safe.
void CloseRangeByListing(unsigned first, unsigned last) noexcept;

// The exit code of a wait status that reports a normal exit; exc::runtime_exc_t "Child process
// has been terminated by signal [<n>]." for a killed child, and "Unexpected status: [<raw>]." with
// the raw status as its code for anything else.
int DecodeExitStatus(int status);

}  // namespace posix
