#pragma once

#include <string>
#include <vector>

#include "os/proc/file_lock_owners.h"

namespace util {

// Who holds locks on a file; tests pass a reader of their own.
using lock_owners_reader_t = std::vector<posix::proc::process_info_ptr_t> (*)(const std::string& path);

// "" when nobody holds a lock on the file; otherwise "Locked by processes:\n" and one line per
// holder in the reader's order: "  [PID = <pid>: <executable>]\n", without ": <executable>" when
// it is unknown. Failures of the reader pass on.
std::string GetFileLockersText(const std::string& path,
                               lock_owners_reader_t reader = &posix::proc::GetFileLockOwners);

// GetFileLockersText, or "" when it fails: for use while another failure's message is built.
std::string ToStringNoThrow(const std::string& path,
                            lock_owners_reader_t reader = &posix::proc::GetFileLockOwners);

}  // namespace util
