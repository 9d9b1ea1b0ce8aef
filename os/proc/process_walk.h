#pragma once

#include <functional>
#include <string>

namespace posix::proc {

// Calls visit(pid, processDirectory) for every process directory under the /proc root: the
// entries that are directories named by decimal digits only, in the order of the directory.
// A failure of visit is logged as "Failed to read process information at <directory>" with the
// exception and the walk goes on; when the process has ended meanwhile (its directory is gone) it
// is skipped quietly. A failure of the walk itself is rethrown with the trace "Failed to iterate
// /proc. File system error: <reason>".
void ForEachProcess(const std::function<void(int pid, const std::string& processDirectory)>& visit);

}  // namespace posix::proc
