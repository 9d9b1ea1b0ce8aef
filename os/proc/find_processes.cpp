/*
 * Walks the processes and tests each one's first argument, then its executable link if the
 * argument did not match.
 */
#include "os/proc/find_processes.h"

#include <boost/make_shared.hpp>

#include "os/paths/path_utils.h"
#include "os/proc/process_walk.h"

namespace posix::proc {

namespace {

bool IsSameProgram(const std::string& path, const std::string& name, const std::string& nameFile) {
    // With the name "/usr/bin/prog" the path "/opt/prog" matches as well, by its file name "prog".
    return path == name || CPathUtils::GetFileName(path) == nameFile;
}

}  // namespace

std::vector<process_info_ptr_t> FindProcesses(const std::string& name) {
    const std::string nameFile = CPathUtils::GetFileName(name);
    std::vector<process_info_ptr_t> found;
    ForEachProcess([&](int pid, const std::string& directory) {
        const std::vector<std::string> commandLine = ReadCommandLine(directory);
        // The check for an empty list guards the access to the first argument; such a process can
        // still match by its executable below.
        if (!commandLine.empty() &&
            (commandLine[0] == nameFile || IsSameProgram(commandLine[0], name, nameFile))) {
            // No record when the executable cannot be read (the process ended meanwhile).
            if (process_info_ptr_t info = MakeProcessInfo(pid, commandLine, directory)) found.push_back(info);
            // This leaves the callback for one process only, and keeps it from being added again
            // by its executable.
            return;
        }
        std::string executable;
        if (ReadExeLink(directory, executable) && IsSameProgram(executable, name, nameFile))
            found.push_back(boost::make_shared<SProcessInfo>(SProcessInfo{pid, executable, commandLine}));
    });
    return found;
}

}  // namespace posix::proc
