#pragma once

#include <sys/types.h>

#include <string>

#include "core/util/scoped_fd.h"

namespace util {

// A folder that another user can neither read through its mode nor steer: entered from the root
// (or from the working folder for a relative path) one name at a time without following a link,
// each folder on the way owned by the effective user or by root and, where its group or others
// may write to it, sticky (so that no one else can rename or remove what lies in it); the folder
// itself must not be writable by its group or others at all (an ACL's named writers show in the
// group bits, as its mask). What was checked is the descriptor that is returned, so a
// later rename of a name on the way changes nothing for its holder: files are made and reopened
// with openat below it.
//
// With create, missing folders are made one by one with exactly mode (the umask does not narrow
// it; special bits the file system refuses are dropped) and checked like the others; without, a
// missing folder fails with the errno of the open. The descriptor is an O_PATH one, close-on-exec:
// good for the *at calls and fstat, not for reading the folder.
//
// role names the folder in the refusals: "<role> [<path>] is not used: <reason>." with the
// reasons "it is not a directory" (a link counts as none), "it belongs to another user",
// "others may write to it", "its group may write to it", and for a folder on the way "[<folder>]
// above it belongs to another user", "others may write to [<folder>] above it" or "its group may
// write to [<folder>] above it". Stateless; any thread.
CScopedFd OpenCheckedFolder(const std::string& path, bool create, mode_t mode, const std::string& role);

// The same refusal for an open folder descriptor (the last step of OpenCheckedFolder); shown is
// the folder's path in the text.
void CheckFolderDescriptor(int fd, const std::string& shown, const std::string& role);

}  // namespace util
