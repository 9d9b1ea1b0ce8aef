#pragma once

#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

// Who may read the target of a copy. Every copy of this library (the file-system copy, the local
// file and directory copies) that reuses an older file for its target narrows it by one rule, so that
// no one reads the copy whom the source keeps out: the target's owner, its owning group, the users
// and groups its access ACL names, and everyone else each lose read where the source grants them
// none, in the ACL as in the permission bits. Only read goes (write and execute stay, and so does
// the sticky bit); a set-user-ID or set-group-ID bit stays only where the source has it too, for the
// old file's privilege was never given to the new data. Where the target cannot be narrowed (another
// user's file, the ACL cannot be set), the copy is refused before the target is emptied, and the
// target stays as it was.
//
// A file the copy makes anew is the folder's: a set-group-ID folder's group and a default ACL are the
// folder owner's policy for new files, and they stay, as they do for cp.
//
// No state; any thread.
namespace posix {

// One entry of an access ACL: its tag (ACL_USER_OBJ .. ACL_OTHER), the user or group a named entry
// names, and its read, write and execute bits (4, 2, 1).
struct access_entry_t {
    acl_tag_t tag = ACL_UNDEFINED_TAG;
    id_t id = 0;
    mode_t perms = 0;

    bool operator==(const access_entry_t&) const = default;
};

// The entries of a file's access ACL where it says more than the permission bits (a named user or
// group, and so a mask); empty for a file with none, or on a file system without ACLs.
using access_acl_t = std::vector<access_entry_t>;

// The access ACL of the open file; none when it cannot be read (the file system refuses for
// another reason than having no ACLs).
std::optional<access_acl_t> ReadAccessAcl(int fd) noexcept;

// What decides who may read a file: its status's mode, owner and group, and its access ACL (none: it
// could not be read).
struct file_access_t {
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    std::optional<access_acl_t> acl;
};

// The access of the open file whose status is st.
file_access_t AccessOf(int fd, const struct stat& st) noexcept;

// Narrows the older file open on fd (of the access target) that a copy of the source reuses for its
// target, before its data is emptied, by the rule above. The target's owner may give himself any bit
// again: another owner than the source's and the copier's whom the source does not let read refuses
// the copy. Whom the source lets read: the copier (who opened it), its owner where its bits let the
// owner read, the users and groups its ACL names with read (the mask applied), its owning group where
// its group entry lets it (the mask applied), and everyone where the source lets everyone read.
// Throws errno_exc_t naming both paths, the target left as it was, where it refuses or cannot narrow
// (the ACL of either file could not be read, the change is refused).
void NarrowCopyTarget(int fd, const file_access_t& target, const file_access_t& source,
                      const std::string& targetPath, const std::string& sourcePath);

// The permission bits (with the set-ID and sticky bits) NarrowCopyTarget gives a target of the access,
// for a caller that sets them again once the writes have cleared a set-ID bit.
mode_t NarrowedCopyBits(const file_access_t& target, const file_access_t& source);

}  // namespace posix
