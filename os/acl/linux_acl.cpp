#include "os/acl/linux_acl.h"

#include <acl/libacl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <sstream>

#include "core/exc/errno_exc.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "logging/log_section.h"

namespace linuxacl {

namespace {

[[noreturn]] void ThrowErrno(const std::string& text) {
    const int error = errno;
    throw posix::errno_exc_t(text, error);
}

bool IsDirectoryMode(uint32_t mode) {
    return (mode & S_IFMT) == S_IFDIR;
}

// The first field of an entry: an unsigned decimal number after optional blanks, read up to the
// first other character; 0 when the field does not begin with a number.
unsigned long ReadTag(const std::string& field) {
    std::istringstream in(field);
    unsigned long value = 0;
    if (!(in >> value)) return 0;
    return value;
}

long ReadQualifier(const std::string& field) {
    std::istringstream in(field);
    long value = 0;
    if (!(in >> value)) return 0;
    return value;
}

std::vector<std::string> SplitAt(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::string::size_type from = 0;
    for (;;) {
        const std::string::size_type at = text.find(separator, from);
        pieces.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return pieces;
        from = at + 1;
    }
}

void AddEntryFromText(acl_t& acl, const std::string& entryText) {
    try {
        const std::vector<std::string> fields = SplitAt(entryText, ':');
        if (fields.size() != 3) throw exc::runtime_exc_t("Exactly 3 arguments are expected.");
        acl_entry_t entry = nullptr;
        if (::acl_create_entry(&acl, &entry) != 0) ThrowErrno("Unable to create ACL entry.");
        const unsigned long tag = ReadTag(fields[0]);
        if (::acl_set_tag_type(entry, static_cast<acl_tag_t>(tag)) != 0) ThrowErrno("Unable to set tag.");
        if (tag == ACL_USER) {
            const uid_t uid = static_cast<uid_t>(ReadQualifier(fields[1]));
            if (::acl_set_qualifier(entry, &uid) != 0) ThrowErrno("Unable to set user qualifier.");
        } else if (tag == ACL_GROUP) {
            const gid_t gid = static_cast<gid_t>(ReadQualifier(fields[1]));
            if (::acl_set_qualifier(entry, &gid) != 0) ThrowErrno("Unable to set group qualifier.");
        }
        const std::string& flags = fields[2];
        if (flags.size() != 3) throw exc::runtime_exc_t("Exactly 3 permission flags are expected.");
        acl_permset_t permissions = nullptr;
        if (::acl_get_permset(entry, &permissions) != 0) ThrowErrno("Unable to extract permission set.");
        if (::acl_clear_perms(permissions) != 0) ThrowErrno("Unable to clear permission set.");
        if (flags[0] == '1' && ::acl_add_perm(permissions, ACL_READ) != 0)
            ThrowErrno("Unable to set ACL_READ.");
        if (flags[1] == '1' && ::acl_add_perm(permissions, ACL_WRITE) != 0)
            ThrowErrno("Unable to set ACL_WRITE.");
        if (flags[2] == '1' && ::acl_add_perm(permissions, ACL_EXECUTE) != 0)
            ThrowErrno("Unable to set ACL_EXECUTE.");
        if (::acl_set_permset(entry, permissions) != 0) ThrowErrno("Unable to set permission set.");
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("Failed to convert ACL entry from text [%1]", entryText, e);
    }
}

std::string QualifierText(acl_entry_t entry, const char* readFailure, const char* releaseFailure) {
    void* raw = ::acl_get_qualifier(entry);
    if (raw == nullptr) ThrowErrno(readFailure);
    const unsigned long id = *static_cast<const id_t*>(raw);
    if (::acl_free(raw) != 0) ThrowErrno(releaseFailure);
    return std::to_string(id);
}

}  // namespace

uint32_t GetFileMode(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) ThrowErrno(FormatMessage("lstat64() failed.", path));
    return st.st_mode;
}

bool HasExtendedAcl(const std::string& path, mode_t mode) {
    try {
        const acl_owner_t minimal(::acl_from_mode(mode));
        if (!minimal) ThrowErrno(FormatMessage("Failed to create minimal ACL data for file.", path));
        const acl_owner_t access(::acl_get_file(path.c_str(), ACL_TYPE_ACCESS));
        if (!access) {
            if (errno == EOPNOTSUPP) return false;
            ThrowErrno(FormatMessage("Failed to obtain ACL data for file.", path));
        }
        const int compared = ::acl_cmp(minimal.get(), access.get());
        if (compared == -1) ThrowErrno("Failed to compare ACL data.");
        if (compared != 0) return true;
        if (!IsDirectoryMode(GetFileMode(path))) return false;
        const acl_owner_t defaults(::acl_get_file(path.c_str(), ACL_TYPE_DEFAULT));
        if (!defaults) {
            if (errno == EOPNOTSUPP) return false;
            ThrowErrno(FormatMessage("Failed to obtain ACL data for file.", path));
        }
        const int entries = ::acl_entries(defaults.get());
        if (entries == -1) ThrowErrno("Failed to get ACL entries count.");
        return entries > 0;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to check whether file [%1] has extended attributes set.", path, e);
    }
}

CPosixAclValue::SAclText ReadAcl(const std::string& path, EAclType::type kind) {
    const std::optional<acl_type_t> type = ToAclType(kind);
    if (!type) return {};
    const acl_owner_t acl(::acl_get_file(path.c_str(), *type));
    if (!acl) {
        if (errno == EOPNOTSUPP || errno == ENOENT) return {};
        ThrowErrno(FormatMessage("Failed to obtain ACL data for file: '%1'.", path));
    }
    return CPosixAclValue::SAclText(AclToText(acl.get()));
}

CPosixAclValue ReadAcl(const std::string& path) {
    try {
        const CPosixAclValue::SAclText access = ReadAcl(path, EAclType::Access);
        CPosixAclValue::SAclText defaults;
        if (DirectoryAclType && IsDirectoryMode(GetFileMode(path)))
            defaults = ReadAcl(path, *DirectoryAclType);
        return CPosixAclValue(access, defaults);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Unable to get ACL for path: [%1].", path, e);
    }
}

void WriteAcl(const std::string& path, EAclType::type kind, const CPosixAclValue::SAclText& text) {
    const std::optional<acl_type_t> type = ToAclType(kind);
    if (!type || !text.IsPresent()) return;
    const acl_owner_t acl = TextToAcl(text.GetText());
    if (::acl_set_file(path.c_str(), *type, acl.get()) != 0) {
        if (errno == EOPNOTSUPP) return;
        ThrowErrno(FormatMessage("Failed to apply ACL data to file '%1'.", path));
    }
}

void WriteAcl(const std::string& path, const CPosixAclValue& value) {
    try {
        WriteAcl(path, EAclType::Access, value.GetAccess());
        if (DirectoryAclType && IsDirectoryMode(GetFileMode(path)))
            WriteAcl(path, *DirectoryAclType, value.GetDefault());
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Unable to set ACL for path: [%1].", path, e);
    }
}

std::string AclToText(acl_t acl) {
    try {
        if (acl == nullptr) throw exc::runtime_exc_t("Invalid acl storage.");
        std::string text;
        acl_entry_t entry = nullptr;
        int which = ACL_FIRST_ENTRY;
        bool first = true;
        for (;;) {
            const int got = ::acl_get_entry(acl, which, &entry);
            if (got == -1) ThrowErrno("Unable to extract entry.");
            if (got == 0) break;
            which = ACL_NEXT_ENTRY;
            if (!first) text += "|";
            first = false;
            acl_tag_t tag = ACL_UNDEFINED_TAG;
            if (::acl_get_tag_type(entry, &tag) != 0) ThrowErrno("Unable to extract tag.");
            text += std::to_string(tag) + ":";
            if (tag == ACL_USER)
                text += QualifierText(entry, "Unable to extract user id.", "Unable to release user id.");
            if (tag == ACL_GROUP)
                text += QualifierText(entry, "Unable to extract group id.", "Unable to release group id.");
            text += ":";
            acl_permset_t permissions = nullptr;
            if (::acl_get_permset(entry, &permissions) != 0) ThrowErrno("Unable to extract permissions.");
            const std::pair<acl_perm_t, const char*> bits[] = {
                {ACL_READ, "Unable to extract ACL_READ permission."},
                {ACL_WRITE, "Unable to extract ACL_WRITE permission."},
                {ACL_EXECUTE, "Unable to extract ACL_EXECUTE permission."},
            };
            for (const auto& [bit, failure] : bits) {
                const int granted = ::acl_get_perm(permissions, bit);
                if (granted == -1) ThrowErrno(failure);
                text += std::to_string(granted);
            }
        }
        return text;
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("Failed to convert ACL data to text", e);
    }
}

acl_owner_t TextToAcl(const std::string& text) {
    try {
        acl_t raw = ::acl_init(0);
        if (raw == nullptr) ThrowErrno("Unable to allocate acl storage.");
        acl_owner_t acl(raw);
        if (text.empty()) return acl;
        for (const std::string& entryText : SplitAt(text, '|')) {
            ChangeOwnedAcl(acl, [&entryText](acl_t& current) { AddEntryFromText(current, entryText); });
        }
        return acl;
    } catch (const std::exception& e) {
        logging::default_section.Warning(FormatMessage("Invalid ACL data: %1", text));
        exc::RethrowWithMessage("Failed to convert ACL data from text [%1]", text, e);
    }
}

}  // namespace linuxacl
