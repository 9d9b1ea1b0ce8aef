#pragma once

#include <sys/acl.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "os/acl/acl_owner.h"
#include "os/acl/acl_types.h"
#include "os/fileinfo/posix_acl_value.h"

// The POSIX ACLs of local paths through libacl, and their entry-list text: per entry the tag number,
// the qualifier (a user or group id for named entries, else empty) and three "1"/"0" digits for
// read, write and execute, joined by ":", the entries joined by "|". Failures of libacl and the
// system are posix::errno_exc_t; file systems without ACLs read as no ACL. No state; any thread.
namespace linuxacl {

// lstat's st_mode: a final link is not followed.
uint32_t GetFileMode(const std::string& path);

// Whether the path's ACLs say more than the permission bits of `mode` (its st_mode): an access ACL
// beyond them, or a default ACL on a directory.
bool HasExtendedAcl(const std::string& path, mode_t mode);

// One ACL as text, absent for the kind None, a missing path or a file system without ACLs.
CPosixAclValue::SAclText ReadAcl(const std::string& path, EAclType::type kind);
// The access ACL and, for a directory, the default ACL (present and empty when it has none).
CPosixAclValue ReadAcl(const std::string& path);

// Sets one ACL from a present text (an absent text or the kind None leaves it as it is); a file
// system without ACLs is no failure.
void WriteAcl(const std::string& path, EAclType::type kind, const CPosixAclValue::SAclText& text);
// The access ACL, then for a directory the default ACL.
void WriteAcl(const std::string& path, const CPosixAclValue& value);

std::string AclToText(acl_t acl);
// An ACL of the text's entries, in order, without a recomputed mask and unchecked. Malformed text
// fails with "Exactly 3 arguments are expected." or "Exactly 3 permission flags are expected." and
// logs the warning "Invalid ACL data: <text>".
acl_owner_t TextToAcl(const std::string& text);

}  // namespace linuxacl
