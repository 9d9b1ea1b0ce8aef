#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace logging {
class ILogSection;
}

namespace posix {

// What a child process gets between fork and exec, and how its start is logged. A value record;
// setters return the record for chaining.
struct SChildProcessParams {
    // The three pipes become the child's standard input, output and error.
    static SChildProcessParams ForStdStreams(const std::vector<std::string>& arguments,
                                             const logging::ILogSection& logSection);
    // The child keeps the parent's standard streams; with fdsArgument it learns the pipes' ends
    // from its command line.
    static SChildProcessParams ForDescriptors(const std::vector<std::string>& arguments,
                                              const logging::ILogSection& logSection);

    SChildProcessParams& SetPollPipes(bool value);
    SChildProcessParams& SetCloseOtherDescriptors(bool value);
    SChildProcessParams& SetLogCommand(bool value);
    SChildProcessParams& SetLogAsShellLine(bool value);
    SChildProcessParams& SetPipeTimeout(uint64_t milliseconds);
    SChildProcessParams& SetResetSignals(bool value);
    SChildProcessParams& SetUmask(std::optional<mode_t> mask);
    SChildProcessParams& SetUser(const std::string& userName);
    SChildProcessParams& SetFdsArgument(const std::string& option);

    const logging::ILogSection* logSection = nullptr;  // not owned
    std::vector<std::string> arguments;                // after the command
    // Set in the child over the inherited ones (see BuildEnvironment in child_process.cpp).
    std::map<std::string, std::string> environment;
    // The child takes on this user's identity, and then closes every descriptor but its standard
    // three (and, without attached streams, the two named by fdsArgument) whatever
    // closeOtherDescriptors says: one that is not close-on-exec (opened by a library the host
    // loaded) must not hand root's files to that user. Without attached streams its standard three
    // are /dev/null (never the agent's own, which may be root's files), but for a pipe named by
    // fdsArgument that sits there. It starts a session of its own (setsid) before the switch, so it
    // has no controlling terminal of the agent's and is outside the agent's process group; a
    // failure there fails the set-up with "Failed to start a new session for the child.".
    std::optional<std::string> user;
    std::string fdsArgument;     // when set, appended with "<stdin read fd>:<stdout write fd>"
    uint64_t pipeTimeoutMs = 0;  // low 32 bits, as a signed count, in poll mode
    bool attachStdStreams = true;
    bool pollPipes = false;
    bool closeOtherDescriptors = false;
    bool quiet = false;
    bool logAsShellLine = false;
    bool resetSignals = true;
    std::optional<mode_t> umask;

private:
    SChildProcessParams(const std::vector<std::string>& args, const logging::ILogSection& section,
                        bool attach);
};

}  // namespace posix
