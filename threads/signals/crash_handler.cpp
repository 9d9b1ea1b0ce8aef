/*
 * Reports a fatal signal through a CSignalLogWriter and then lets a default action end the
 * process. InstallCrashHandlers routes SIGSEGV and SIGILL to CrashSignalHandler, which writes the
 * signal information, the registers and the stack in that order before it hands over to
 * RaiseWithDefaultAction. The log path and the link setting are read when the signal arrives, so
 * they count only if set by then.
 */
#include "threads/signals/crash_handler.h"

#include <execinfo.h>
#include <ucontext.h>

#include "threads/signals/signal_log_settings.h"
#include "threads/signals/signal_log_writer.h"
#include "threads/signals/stack_dump.h"

namespace posix {

namespace {

constexpr char kRaisingText[] = "Signal received. Raising signal for default handling.";

void WriteRegisters(CSignalLogWriter& writer, const void* context) noexcept {
    if (context == nullptr) return;
    const auto* machine = &static_cast<const ucontext_t*>(context)->uc_mcontext;
    for (int index = 0; index < NGREG; ++index) {
        // The four writes build one line, such as " reg[5]  = 0x1f"; only the first asks for the
        // header.
        writer.Write(" reg[", CSignalLogWriter::kError, true, false);
        writer.WriteInt(index, false);
        writer.Write("]  = 0x", CSignalLogWriter::kError, false, false);
        writer.WriteHex(machine->gregs[index]);
    }
}

}  // namespace

void RaiseWithDefaultAction(int signal) noexcept {
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void CrashSignalHandler(int signal, siginfo_t* info, void* context) {
    const SSignalLogSettings& settings = GetSignalLogSettings();
    CSignalLogWriter writer(settings.GetPath(), settings.GetFollowLinks(), signal);
    if (signal != SIGSEGV && signal != SIGILL) {
        writer.Write(kRaisingText, CSignalLogWriter::kError, true, true);
        RaiseWithDefaultAction(signal);
        return;
    }
    if (info != nullptr) writer.WriteSigInfo(*info);
    WriteRegisters(writer, context);
    monitoring::DumpStackTrace(writer);
    // Also after SIGILL: the process ends as on a segmentation fault.
    RaiseWithDefaultAction(SIGSEGV);
}

void InstallCrashHandlers() noexcept {
    void* frame = nullptr;
    backtrace(&frame, 1);
    struct sigaction action {};
    action.sa_sigaction = &CrashSignalHandler;
    action.sa_flags = SA_SIGINFO;
    // With an empty mask only the handled signal is blocked meanwhile. The SIGSEGV raised for a
    // SIGILL is therefore delivered inside raise, while one raised for a SIGSEGV waits until the
    // handler returns.
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, nullptr);
    sigaction(SIGILL, &action, nullptr);
}

void RaiseSignalHandler(int signal) {
    const SSignalLogSettings& settings = GetSignalLogSettings();
    CSignalLogWriter writer(settings.GetPath(), settings.GetFollowLinks(), signal);
    writer.Write(kRaisingText, CSignalLogWriter::kError, true, true);
    RaiseWithDefaultAction(signal);
}

}  // namespace posix
