#pragma once

#include <cstdint>
#include <string>

#include "fs/lindir/entry_info.h"

namespace fslib::lindir {

// When the ACL hash is computed: always, or for directories only; any other mode never.
constexpr uint8_t kAclHashAlways = 1;
constexpr uint8_t kAclHashDirectories = 2;
// What the hash covers, by file-system type: the extended attributes with the ids and the whole mode,
// the ids and permission bits, or an NFSv4 ACL ("system.nfs4_acl") with the permission bits. Any other
// type hashes as kAclOfIds.
constexpr uint8_t kAclOfXattrs = 0;
constexpr uint8_t kAclOfIds = 1;
constexpr uint8_t kAclOfNfs4 = 2;

// Sets the record's ACL hash (Base64 of an MD5 digest) as the mode asks, from the path's own
// attributes (a final link is not followed) and the record's ids and mode. Throws when the attributes
// cannot be read.
void CalcAclHash(const std::string& path, SEntryInfo& record, uint8_t aclMode, uint8_t fsType);

}  // namespace fslib::lindir
