#pragma once

#include <sys/acl.h>
#include <sys/types.h>

#include <set>
#include <string>

#include "os/acl/acl_types.h"

// Granting users and groups access to local paths through their POSIX ACLs. Every failure of libacl
// or the system is a posix::errno_exc_t with the call's errno. No state; any thread; two callers
// changing one path's ACL race at the file system.
namespace linuxacl {

// Puts one named-user entry granting exactly the given permissions into an ACL in memory (the
// entry of that user is changed, or a new one added), then recomputes the mask. May move the ACL.
void SetUserPermissions(acl_t& acl, uid_t uid, bool read, bool write, bool execute);

// The user's entry in the access ACL of the path and, for a directory, in its default ACL (an empty
// default ACL becomes the new access ACL). With recursive, every entry below a directory too. The
// tree is walked by descriptor, each entry opened relative to its open directory without following
// a link, so no part of it can be swapped for a link meanwhile. A link is never descended into; it
// is skipped, or with followLinks its target is granted when it lies inside the tree walked (a link
// naming the path itself is followed when followLinks is set).
void SetUserAccess(const std::string& path, uid_t uid, bool read, bool write, bool execute, bool recursive,
                   bool followLinks);

// SetUserAccess for a user given by name, inside a scope trace of the default section.
void AddUserAccess(const std::string& path, const std::string& userName, bool read, bool write, bool execute,
                   bool recursive, bool followLinks);

// Adds the permissions to the group's entry in the path's access ACL (or its directory ACL), keeping
// what the entry granted before, and recomputes the mask.
void AddGroupAccess(const std::string& path, gid_t gid, const std::set<EAclPermission>& permissions,
                    bool forDirectoryAcl);

}  // namespace linuxacl
