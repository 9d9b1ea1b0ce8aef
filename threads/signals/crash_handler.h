#pragma once

#include <signal.h>

namespace posix {

// For SIGSEGV and SIGILL: writes the signal information, the 23 general registers and the stack
// to the signal log (see CSignalLogWriter) and ends the process by the default action of SIGSEGV.
// Any other signal is reported in one error line and then given its default action.
void CrashSignalHandler(int signal, siginfo_t* info, void* context);

// Installs CrashSignalHandler for SIGSEGV and then SIGILL. It calls backtrace once first, so that
// the library behind it is loaded now and the handler does not allocate on its first use.
void InstallCrashHandlers() noexcept;

// Gives the signal its default action and raises it again; from a handler the signal is delivered
// once the handler returns (it is blocked while its handler runs).
void RaiseWithDefaultAction(int signal) noexcept;

// A plain handler: writes "Signal received. Raising signal for default handling." as an error
// line, then gives the signal its default action and raises it again.
void RaiseSignalHandler(int signal);

}  // namespace posix
