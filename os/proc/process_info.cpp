/*
 * Reads a process's exe link and cmdline file and joins them into a record. The readers that take
 * a directory let file system exceptions through, while GetProcessInfo, which starts from a pid,
 * turns them into an empty pointer.
 */
#include "os/proc/process_info.h"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <sstream>

#include "core/util/read_file_text.h"
#include "os/paths/fs_functions.h"
#include "os/paths/path_text.h"
#include "os/proc/proc_root.h"

namespace posix::proc {

bool ReadExeLink(const std::string& processDirectory, std::string& out) {
    const std::string link = util::PathCombine(processDirectory, "exe");
    // Kernel threads and ended processes have the link but nothing behind it.
    if (!util::fs_object_exists(link) ||
        !boost::filesystem::is_symlink(boost::filesystem::symlink_status(link)))
        return false;
    // The process can end after the check above; the read then throws, and callers must be ready
    // for that.
    out = boost::filesystem::read_symlink(link).string();
    return true;
}

std::vector<std::string> ReadCommandLine(const std::string& processDirectory) {
    std::vector<std::string> arguments;
    std::string text;
    // The result is not checked: a file that cannot be opened leaves no text, hence no arguments.
    util::ReadFileText(util::PathCombine(processDirectory, "cmdline"), text);
    std::istringstream file(text);
    std::string argument;
    // The zero byte ends an argument rather than separating two, so "a\0\0b\0" gives "a", "" and
    // "b" with no empty one after it.
    while (std::getline(file, argument, '\0'))
        arguments.push_back(argument);
    return arguments;
}

process_info_ptr_t MakeProcessInfo(int pid, const std::string& processDirectory) {
    const std::vector<std::string> commandLine = ReadCommandLine(processDirectory);
    // The overload called below does not test for an empty command line, so it is done here.
    if (commandLine.empty()) return {};
    return MakeProcessInfo(pid, commandLine, processDirectory);
}

process_info_ptr_t MakeProcessInfo(int pid, const std::vector<std::string>& commandLine,
                                   const std::string& processDirectory) {
    std::string executable;
    if (!ReadExeLink(processDirectory, executable)) return {};
    return boost::make_shared<SProcessInfo>(SProcessInfo{pid, executable, commandLine});
}

process_info_ptr_t GetProcessInfo(int pid) {
    try {
        const std::string directory = GetProcessDirectory(pid);
        if (!util::fs_object_exists(directory)) return {};
        return MakeProcessInfo(pid, directory);
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace posix::proc
