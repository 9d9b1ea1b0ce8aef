#pragma once

#include <signal.h>

#include "threads/signals/ctrlc_thread.h"

namespace posix {

class CSignalLogWriter;

// Puts the signal handling of a host program in place; nothing in the library calls it (a
// plug-in leaves signals to its host). It starts the process-wide Ctrl-C thread for SIGUSR1 and
// SIGINT (stopping one made before), sets whether the signal log follows links, installs the
// handlers (SIGHUP and SIGTERM end the process by their default action unless they are to mean
// shutdown, which interrupts the Ctrl-C thread), the crash handlers last, and blocks SIGINT and
// SIGUSR1 in the calling thread, so that threads it starts later leave both to the Ctrl-C thread.
// A handler that cannot be installed is logged and the others are installed all the same.
void InstallSignalHandlers(bool sigtermMeansShutdown, bool sighupMeansShutdown, bool followLinks);
// Stops the process-wide Ctrl-C thread, once no handler uses it any more, and forgets it; without
// one nothing happens. Throws what Stop throws.
void StopCtrlCThread();

// Installs a three-argument handler with an empty mask; a failure is logged, not thrown.
void SetSignalHandler(int signal, void (*handler)(int, siginfo_t*, void*));

// "Received signal [n] from uid [u], PID [p], code [c]" from the signal information.
void LogSignalSender(int signal, const siginfo_t& info, CSignalLogWriter& writer) noexcept;
// "Commandline of the process, that sent the signal: " and the arguments of the process, each
// followed by a blank; or a line saying that the process is gone.
void LogSenderCommandLine(int processId, CSignalLogWriter& writer) noexcept;

// The handlers of InstallSignalHandlers. Each writes to the signal log (see CSignalLogWriter).
// SIGUSR1: a stop request for the Ctrl-C thread.
void StopSignalHandler(int signal, siginfo_t* info, void* context);
// The sender lines and an interrupt for the Ctrl-C thread.
void ShutdownSignalHandler(int signal, siginfo_t* info, void* context);
// The sender lines, then _exit(1).
void ExitSignalHandler(int signal, siginfo_t* info, void* context);
// SIGPIPE: the sender lines; the failing call reports EPIPE.
void PipeSignalHandler(int signal, siginfo_t* info, void* context);
// The sender lines and the stack, then the default action.
void AbortSignalHandler(int signal, siginfo_t* info, void* context);
// The sender lines, then the default action.
void DefaultActionSignalHandler(int signal, siginfo_t* info, void* context);

}  // namespace posix
