#include "posix/processes/child_process_params.h"

namespace posix {

SChildProcessParams::SChildProcessParams(const std::vector<std::string>& args,
                                         const logging::ILogSection& section, bool attach)
    : logSection(&section), arguments(args), attachStdStreams(attach) {}

SChildProcessParams SChildProcessParams::ForStdStreams(const std::vector<std::string>& arguments,
                                                       const logging::ILogSection& logSection) {
    return SChildProcessParams(arguments, logSection, true);
}

SChildProcessParams SChildProcessParams::ForDescriptors(const std::vector<std::string>& arguments,
                                                        const logging::ILogSection& logSection) {
    return SChildProcessParams(arguments, logSection, false);
}

SChildProcessParams& SChildProcessParams::SetPollPipes(bool value) {
    pollPipes = value;
    return *this;
}

SChildProcessParams& SChildProcessParams::SetCloseOtherDescriptors(bool value) {
    closeOtherDescriptors = value;
    return *this;
}

SChildProcessParams& SChildProcessParams::SetLogCommand(bool value) {
    quiet = !value;
    return *this;
}

SChildProcessParams& SChildProcessParams::SetLogAsShellLine(bool value) {
    logAsShellLine = value;
    return *this;
}

SChildProcessParams& SChildProcessParams::SetPipeTimeout(uint64_t milliseconds) {
    pipeTimeoutMs = milliseconds;
    return *this;
}

SChildProcessParams& SChildProcessParams::SetResetSignals(bool value) {
    resetSignals = value;
    return *this;
}

SChildProcessParams& SChildProcessParams::SetUmask(std::optional<mode_t> mask) {
    umask = mask;
    return *this;
}

SChildProcessParams& SChildProcessParams::SetUser(const std::string& userName) {
    user = userName;
    return *this;
}

SChildProcessParams& SChildProcessParams::SetFdsArgument(const std::string& option) {
    fdsArgument = option;
    return *this;
}

}  // namespace posix
