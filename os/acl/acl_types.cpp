#include "os/acl/acl_types.h"

#include <typeinfo>

#include "core/exc/runtime_exc.h"

namespace linuxacl {

const std::optional<EAclType::type> DirectoryAclType = EAclType::Default;

namespace {

template <class T>
const T& PresentValue(const std::optional<T>& value) {
    if (!value) throw exc::runtime_exc_t("Parameter is not available. Type: [%1]", typeid(T));
    return *value;
}

}  // namespace

EAclType::type ValueOf(const std::optional<EAclType::type>& value) {
    return PresentValue(value);
}

std::optional<acl_type_t> ToAclType(EAclType::type kind) {
    switch (kind) {
        case EAclType::None:
            return std::nullopt;
        case EAclType::Access:
            return ACL_TYPE_ACCESS;
        case EAclType::Default:
            return ACL_TYPE_DEFAULT;
    }
    throw exc::runtime_exc_t("Unknown AclType value: %1", static_cast<int>(kind));
}

acl_perm_t ToPlatformPermission(EAclPermission permission) {
    switch (permission) {
        case EAclPermission::ReadData:
        case EAclPermission::ReadAttributes:
        case EAclPermission::ReadExtendedAttributes:
        case EAclPermission::ReadPermissions:
        case EAclPermission::ListDirectory:
        case EAclPermission::Traverse:
            return ACL_READ;
        case EAclPermission::Execute:
            return ACL_EXECUTE;
        case EAclPermission::WriteData:
        case EAclPermission::AppendData:
        case EAclPermission::WriteAttributes:
        case EAclPermission::WriteExtendedAttributes:
        case EAclPermission::Delete:
        case EAclPermission::DeleteChild:
        case EAclPermission::ChangePermissions:
        case EAclPermission::AddFile:
        case EAclPermission::AddSubdirectory:
        case EAclPermission::TakeOwnership:
        case EAclPermission::FullControl:
            return ACL_WRITE;
    }
    throw exc::runtime_exc_t("Unknown AclPermission value: %1", static_cast<int>(permission));
}

acl_type_t GetAclTypeFor(bool forDirectoryAcl) {
    if (!forDirectoryAcl || !DirectoryAclType) return ACL_TYPE_ACCESS;
    const std::optional<acl_type_t> type = ToAclType(*DirectoryAclType);
    return PresentValue(type);
}

void AddPermission(acl_permset_t permissions, acl_perm_t permission) {
    if (::acl_add_perm(permissions, permission) != 0) throw exc::runtime_exc_t("Can't set new permission");
}

}  // namespace linuxacl
