#pragma once

#include <string>
#include <vector>

#include "os/proc/process_info.h"

namespace posix::proc {

// The processes that run the program `name` (a path or a bare file name), in the order of the
// /proc walk. A process matches when the first argument of its command line is the name or the
// name's file name, or has the same file name; failing that, when its executable is the name or
// has the same file name. Letter case counts. Processes that cannot be read are logged and
// skipped (see ForEachProcess); only a failure to walk /proc itself throws. Any thread.
std::vector<process_info_ptr_t> FindProcesses(const std::string& name);

// The processes that use the path: its executable, current directory, root directory, one of its
// open descriptors or one of its mapped files is the path or, when the path is a directory, lies
// below it. Paths are compared in their canonical form (the kernel reports canonical paths), so
// a missing path is used by nobody. The records hold the pid, the command line and, when it can
// be read, the executable. Processes are skipped and logged as by FindProcesses. Any thread.
std::vector<process_info_ptr_t> FindProcessesUsingPath(const std::string& path);

}  // namespace posix::proc
