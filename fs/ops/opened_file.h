#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

namespace fslib {

// A host file a stream opened, told by the status of its open descriptor (device, inode, type,
// permission bits, owner and group), never by a path: two streams that opened one file see one device and
// inode, whichever names, links or mappings led them to it.
struct opened_file_t {
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;

    bool IsSameFile(const opened_file_t& other) const {
        return device == other.device && inode == other.inode;
    }
    bool IsRegular() const;

    // The file a status describes (of a descriptor, or of an entry before it is opened).
    static opened_file_t Of(const struct stat& status);
};

// What the descriptor is open on; none when its status cannot be read.
std::optional<opened_file_t> OpenedFileOf(int fd);
// What stands at the path now, links followed; none when it cannot be looked at.
std::optional<opened_file_t> FileAtPath(const std::string& path);

}  // namespace fslib
