#pragma once

#include <sys/acl.h>

#include <optional>

namespace linuxacl {

// The kind of an ACL; None makes the operations that take a kind do nothing.
struct EAclType {
    enum type { None = 0, Access = 1, Default = 2 };
};

// The kind of the second ACL a directory carries (Default); set while the library loads, never
// changed, so any thread may read it.
extern const std::optional<EAclType::type> DirectoryAclType;

// The value of a present option; "Parameter is not available. Type: [<type>]" when it is absent.
EAclType::type ValueOf(const std::optional<EAclType::type>& value);

// The libacl type of a kind: none for None; "Unknown AclType value: <n>" for a value outside the
// enumeration.
std::optional<acl_type_t> ToAclType(EAclType::type kind);

// Permissions as the agent names them; each maps onto one libacl permission.
enum class EAclPermission {
    ReadData = 0,
    ReadAttributes = 1,
    WriteData = 2,
    AppendData = 3,
    Execute = 4,
    ReadExtendedAttributes = 5,
    WriteAttributes = 6,
    WriteExtendedAttributes = 7,
    Delete = 8,
    DeleteChild = 9,
    ReadPermissions = 10,
    ChangePermissions = 11,
    ListDirectory = 12,
    AddFile = 13,
    Traverse = 14,
    AddSubdirectory = 15,
    TakeOwnership = 16,
    FullControl = 17,
};

// ACL_READ, ACL_WRITE or ACL_EXECUTE; "Unknown AclPermission value: <n>" above 17.
acl_perm_t ToPlatformPermission(EAclPermission permission);

// ACL_TYPE_ACCESS for a path's own ACL (or while there is no directory kind), else the libacl type
// of the directory kind.
acl_type_t GetAclTypeFor(bool forDirectoryAcl);

// Adds one permission to a set; "Can't set new permission" when libacl refuses.
void AddPermission(acl_permset_t permissions, acl_perm_t permission);

}  // namespace linuxacl
