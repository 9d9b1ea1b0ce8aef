#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "os/proc/process_info.h"

namespace posix::proc {

// The processes holding a flock or POSIX lock on the file at the path (links followed), in the
// order of /proc/locks; a process with several locks on it is listed once per lock (two equal
// shared flocks of one process, which /proc/locks cannot tell from one read twice, once). A holder
// whose process cannot be read gets a record with its pid only. Empty when the path cannot be
// stat'ed or /proc/locks cannot be opened. Any thread.
std::vector<process_info_ptr_t> GetFileLockOwners(const std::string& path);

// The same for the lines of a /proc/locks text and the file's device number (st_dev) and inode.
// Lines of another shape or another lock type (OFDLCK, LEASE, ...) are skipped.
std::vector<process_info_ptr_t> ReadFileLockOwners(std::istream& locks, uint64_t device, uint64_t inode);

}  // namespace posix::proc
