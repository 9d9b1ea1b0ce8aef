#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <optional>

#include "os/mount/mount_utils.h"

namespace fslib::lindir {

// Whether the device carries a pseudo or system file system (proc, sys, ...), by the mount table
// read once for the life of the process: false for a device the table does not name, and for every
// device when the table could not be read ("Failed to get mount points." is warned once). Any thread.
bool IsPseudoFsDevice(dev_t device);
bool IsPseudoFsDevice(const struct stat& status);

// The file-system option AllowPseudoFsOnLinux: whether pseudo file systems are opened and walked like
// any other.
bool IsPseudoFsAllowed();
// Overrides the option (nullopt: the option again). For tests; not while other threads fill records.
void SetPseudoFsAllowedForTests(std::optional<bool> allowed);

// Where the mount points come from (by default the process's mount utilities) and which of them
// count as pseudo ones; setting it makes the next question read the table again. For tests.
struct pseudo_fs_source_t {
    std::function<mountutils::mount_points_t()> list;
    std::function<bool(const mountutils::CMountPointInfo&)> isPseudo;
};
void SetPseudoFsSourceForTests(pseudo_fs_source_t source);

}  // namespace fslib::lindir
