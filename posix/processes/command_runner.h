#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "posix/processes/child_process_params.h"

namespace posix {

// What a program printed and how it ended.
struct SProcessOutput {
    std::string stdoutText;
    std::string stderrText;
    int exitCode = -1;
};

// Starts the program with its standard streams on pipes (params must attach them), gives it an
// empty standard input, reads standard output and standard error together until both end (or,
// with poll mode, both stay quiet for the pipe time-out) and waits for it. Carriage returns are
// dropped and a NUL ends a stream's text; nothing else is trimmed. Read failures are logged and
// keep the text read so far; start and wait failures throw (see CChildProcess).
SProcessOutput CollectProcessOutput(const std::string& command, const SChildProcessParams& params);

// Runs the program (argv, no shell) with its standard streams on pipes, reads standard output and
// standard error together until both end (or, with pollPipes, until both stay quiet for
// pipeTimeoutMs), then waits for it. Both texts lose their trailing newlines; carriage returns are
// dropped and a NUL ends a stream's text. A non-zero exit code throws exc::runtime_exc_t with the
// standard-error text (or the exit code message) and the trace "Child process has failed. Exit code:
// [<n>]."; every failure gets the trace "Failed to run command [<command>] with arguments." (or
// "without arguments."). Read failures are logged and keep the text read so far.
void RunProcess(const std::string& command, const std::vector<std::string>& arguments,
                std::string& stderrText, std::string& stdoutText, bool pollPipes, int pipeTimeoutMs,
                std::optional<mode_t> umask, bool logCommand, bool resetSignals);

// RunProcess inside the trace "Running [<command>]" of the common log section: standard output is
// logged and returned; standard error is logged as a warning, or thrown with throwOnStderr.
std::string RunCommand(const std::string& command, const std::vector<std::string>& arguments,
                       bool throwOnStderr, bool pollPipes, int pipeTimeoutMs, std::optional<mode_t> umask,
                       bool logCommand, bool resetSignals);

// Logs which processes use the path ("lsof -- <path>", no shell); failures become the warning
// "Failed to run lsof for path: [<path>].". Never throws.
void LogPathUsers(const std::string& path);

// The standard output of a command line run by "sh -c" through popen: running the caller's shell
// text is the point, so callers never put outside input into it. Run by root, the shell's PATH is
// kSystemPath, whatever the process inherited. "Failed to execute <command>."
// with errno when it cannot start; its exit status and standard error are not looked at.
std::string ReadShellCommandOutput(const std::string& command);

// The running executable ("/proc/self/exe"), without the " (deleted)" the kernel adds when the
// file has gone. Failures carry the trace "CChildProcess: Failed to get self path.".
std::string GetSelfExePath();

}  // namespace posix
