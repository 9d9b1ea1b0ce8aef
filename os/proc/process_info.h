#pragma once

#include <boost/shared_ptr.hpp>
#include <string>
#include <vector>

// What the kernel's process file system tells about a process. Nothing is cached: every call
// reads anew, and a process may end while it is read. The functions keep no state; any thread.
namespace posix::proc {

struct SProcessInfo {
    int pid = 0;
    std::string executable;                // the target of the "exe" link; empty when unreadable
    std::vector<std::string> commandLine;  // the "cmdline" arguments; empty when unreadable
};
using process_info_ptr_t = boost::shared_ptr<SProcessInfo>;

// The target of <processDirectory>/exe into out, and true, when that link exists and leads to
// something; false otherwise. Failures other than a missing entry throw.
bool ReadExeLink(const std::string& processDirectory, std::string& out);

// The arguments of <processDirectory>/cmdline (texts ended by zero bytes; empty ones count);
// empty when the file cannot be opened, and for kernel threads and ended processes.
std::vector<std::string> ReadCommandLine(const std::string& processDirectory);

// A record of the process, or an empty pointer when its command line is empty or its executable
// cannot be read.
process_info_ptr_t MakeProcessInfo(int pid, const std::string& processDirectory);
process_info_ptr_t MakeProcessInfo(int pid, const std::vector<std::string>& commandLine,
                                   const std::string& processDirectory);

// The record of a process, or an empty pointer when it cannot be read (no such process, a kernel
// thread, any failure while reading).
process_info_ptr_t GetProcessInfo(int pid);

}  // namespace posix::proc
