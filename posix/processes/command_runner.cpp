#include "posix/processes/command_runner.h"

#include <poll.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <memory>
#include <utility>

#include "core/exc/errno_exc.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/text/no_case.h"
#include "logging/log_section.h"
#include "logging/trace.h"
#include "posix/processes/child_process.h"

namespace posix {
namespace {

const logging::ILogSection& CommonSection() {
    return logging::default_section;
}

// One stream being collected. Bytes after a NUL are drained but not kept.
struct SOutputStream {
    pipe_ptr_t pipe;
    std::string* text = nullptr;
    bool open = true;
    bool ended = false;

    void Take(const char* bytes, size_t count) {
        for (size_t i = 0; i < count && !ended; ++i) {
            if (bytes[i] == '\0')
                ended = true;
            else if (bytes[i] != '\r')
                *text += bytes[i];
        }
    }
};

// Reads both streams as they come, so that a child filling one pipe while the other is being
// waited on cannot block both sides.
void CollectOutput(CChildProcess& child, bool pollPipes, int pipeTimeoutMs, std::string& stdoutText,
                   std::string& stderrText) {
    SOutputStream streams[2] = {{child.GetStdoutPipe(), &stdoutText}, {child.GetStderrPipe(), &stderrText}};
    stdoutText.clear();
    stderrText.clear();
    const int timeout = pollPipes ? pipeTimeoutMs : -1;
    char buffer[4096];
    try {
        for (;;) {
            pollfd fds[2];
            SOutputStream* polled[2];
            nfds_t count = 0;
            for (SOutputStream& stream : streams) {
                if (!stream.open) continue;
                fds[count] = pollfd{stream.pipe->GetReadFd(), POLLIN, 0};
                polled[count++] = &stream;
            }
            if (count == 0) return;
            const int ready = ::poll(fds, count, timeout);
            if (ready == -1) {
                if (errno == EINTR) continue;
                throw errno_exc_t("Failed to poll pipe", errno);
            }
            if (ready == 0) return;  // a quiet period ends the collection
            for (nfds_t i = 0; i < count; ++i) {
                SOutputStream& stream = *polled[i];
                if (fds[i].revents == 0) continue;
                if ((fds[i].revents & (POLLIN | POLLHUP)) == 0) {
                    stream.open = false;
                    CommonSection().Error(
                        "Failed to read stderr pipe",
                        exc::runtime_exc_t("Error occurred in pipe: [%1]",
                                           std::string(fds[i].revents & POLLNVAL ? "POLLNVAL" : "POLLERR")));
                    continue;
                }
                const ssize_t got = ::read(fds[i].fd, buffer, sizeof(buffer));
                if (got > 0) {
                    stream.Take(buffer, static_cast<size_t>(got));
                } else if (got == 0) {
                    stream.open = false;
                } else if (errno != EINTR && errno != EAGAIN) {
                    stream.open = false;
                    CommonSection().Error("Failed to read stderr pipe",
                                          errno_exc_t("Failed to read data from pipe.", errno));
                }
            }
        }
    } catch (const std::exception& e) {
        CommonSection().Error("Failed to read stderr pipe", e);
    }
}

void TrimTrailingNewlines(std::string& text) {
    const size_t last = text.find_last_not_of('\n');
    text.erase(last == std::string::npos ? 0 : last + 1);
}

struct SPipeCloser {
    void operator()(FILE* stream) const { ::pclose(stream); }
};

}  // namespace

SProcessOutput CollectProcessOutput(const std::string& command, const SChildProcessParams& params) {
    CChildProcess child(command, params);
    // Nothing to say: a program that reads its input sees the end at once instead of waiting.
    child.GetStdinPipe()->CloseWrite();
    SProcessOutput output;
    CollectOutput(child, params.pollPipes, static_cast<int>(static_cast<uint32_t>(params.pipeTimeoutMs)),
                  output.stdoutText, output.stderrText);
    output.exitCode = child.Wait();
    return output;
}

void RunProcess(const std::string& command, const std::vector<std::string>& arguments,
                std::string& stderrText, std::string& stdoutText, bool pollPipes, int pipeTimeoutMs,
                std::optional<mode_t> umask, bool logCommand, bool resetSignals) {
    try {
        SChildProcessParams params = SChildProcessParams::ForStdStreams(arguments, CommonSection());
        params.SetPollPipes(pollPipes)
            .SetPipeTimeout(static_cast<uint32_t>(pipeTimeoutMs))
            .SetUmask(umask)
            .SetLogCommand(logCommand)
            .SetResetSignals(resetSignals);
        SProcessOutput output = CollectProcessOutput(command, params);
        stdoutText = std::move(output.stdoutText);
        stderrText = std::move(output.stderrText);
        const int exitCode = output.exitCode;
        TrimTrailingNewlines(stdoutText);
        TrimTrailingNewlines(stderrText);
        if (exitCode != 0) {
            const std::string failure = FormatMessage("Child process has failed. Exit code: [%1].", exitCode);
            if (stderrText.empty()) throw exc::runtime_exc_t(failure);
            exc::runtime_exc_t error(stderrText);
            error.AddTrace(failure);
            throw error;
        }
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to run command [%1] %2.", command,
                              std::string(arguments.empty() ? "without arguments" : "with arguments"), e);
    }
}

std::string RunCommand(const std::string& command, const std::vector<std::string>& arguments,
                       bool throwOnStderr, bool pollPipes, int pipeTimeoutMs, std::optional<mode_t> umask,
                       bool logCommand, bool resetSignals) {
    logging::trace_t trace(CommonSection(), FormatMessage("Running [%1]", command));
    std::string stdoutText;
    std::string stderrText;
    RunProcess(command, arguments, stderrText, stdoutText, pollPipes, pipeTimeoutMs, umask, logCommand,
               resetSignals);
    if (!stdoutText.empty()) CommonSection().Message(stdoutText);
    if (!stderrText.empty()) {
        if (throwOnStderr) throw exc::runtime_exc_t(stderrText);
        CommonSection().Warning(stderrText);
    }
    trace.Leave();
    return stdoutText;
}

void LogPathUsers(const std::string& path) {
    if (path.empty()) return;
    try {
        // An argument of its own after "--": the path can neither run commands nor pass for an option.
        RunCommand("lsof", {"--", path}, false, false, 0, std::nullopt, true, true);
    } catch (const std::exception& e) {
        CommonSection().WarningFmt("Failed to run lsof for path: [%1].", path, e);
    }
}

std::string ReadShellCommandOutput(const std::string& command) {
    // Root's shell finds programs in the system's folders only, as CChildProcess's children do:
    // an inherited PATH may name folders other users can write, or the current folder. The
    // process's own environment is left alone (setenv is no thread's to call here).
    const std::string text =
        ::geteuid() == 0 ? "PATH=" + std::string(kSystemPath) + "\nexport PATH\n" + command : command;
    // "e": the stream's descriptor is not inherited by children other threads start meanwhile.
    std::unique_ptr<FILE, SPipeCloser> stream(::popen(text.c_str(), "re"));
    if (!stream) throw errno_exc_t("Failed to execute %1.", command, errno);
    std::string output;
    for (int c = ::fgetc(stream.get()); c != EOF; c = ::fgetc(stream.get()))
        output += static_cast<char>(c);
    return output;
}

std::string GetSelfExePath() {
    try {
        const std::string link = "/proc/self/exe";
        std::string result = link;
        struct stat st {};
        if (::lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            std::string target(256, '\0');
            for (;;) {
                const ssize_t got = ::readlink(link.c_str(), target.data(), target.size());
                if (got < 0) throw errno_exc_t("Failed to read link [%1].", link, errno);
                if (static_cast<size_t>(got) < target.size()) {
                    target.resize(static_cast<size_t>(got));
                    break;
                }
                target.resize(target.size() * 2);
            }
            result = target;
        }
        static const std::string kDeleted = " (deleted)";
        if (::EndsWithNoCase(result, kDeleted)) result.erase(result.size() - kDeleted.size());
        if (result.empty()) throw exc::runtime_exc_t("Result is empty.");
        return result;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Failed to get self path.", std::string("CChildProcess"), e);
    }
}

}  // namespace posix
