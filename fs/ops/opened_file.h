#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

#include "posix/files/copy_readers.h"

namespace fslib {

// A host file a stream opened, told by the status of its open descriptor (device, inode, type,
// permission bits, owner and group, and the access ACL read from it), never by a path: two streams that
// opened one file see one device and inode, whichever names, links or mappings led them to it.
struct opened_file_t {
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    // Read from an open descriptor only (none: not read, or it could not be).
    std::optional<posix::access_acl_t> acl;

    bool IsSameFile(const opened_file_t& other) const {
        return device == other.device && inode == other.inode;
    }
    bool IsRegular() const;

    // The file a status describes (of a descriptor, or of an entry before it is opened), its ACL not read.
    static opened_file_t Of(const struct stat& status);
    // Who may read it, for the narrowing of a copy's target.
    posix::file_access_t Access() const { return posix::file_access_t{mode, owner, group, acl}; }
};

// What the descriptor is open on, its ACL read; none when its status cannot be read.
std::optional<opened_file_t> OpenedFileOf(int fd);
// What stands at the path now, links followed; none when it cannot be looked at.
std::optional<opened_file_t> FileAtPath(const std::string& path);

}  // namespace fslib
