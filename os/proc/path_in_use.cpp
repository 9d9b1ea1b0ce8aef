/*
 * Answers by collecting the path's users and testing for none.
 */
#include "os/proc/path_in_use.h"

#include "os/proc/find_processes.h"

namespace posix {

bool IsPathInUse(const std::string& path) {
    return !proc::FindProcessesUsingPath(path).empty();
}

}  // namespace posix
