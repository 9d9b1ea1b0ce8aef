#include "os/acl/acl_access.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "core/exc/errno_exc.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "core/util/scoped_fd.h"
#include "logging/log_section.h"
#include "logging/trace.h"
#include "os/acl/acl_owner.h"
#include "os/paths/fs_functions.h"
#include "os/paths/path_utils.h"

namespace linuxacl {

namespace {

[[noreturn]] void ThrowAccessErrno(const std::string& text) {
    const int error = errno;
    throw posix::errno_exc_t(text, error);
}

void FillPermissions(acl_entry_t entry, bool read, bool write, bool execute) {
    acl_permset_t permissions = nullptr;
    if (::acl_get_permset(entry, &permissions) != 0) ThrowAccessErrno("Unable to extract permissions.");
    if (::acl_clear_perms(permissions) != 0) throw exc::runtime_exc_t("Can't clear permset");
    if (read) AddPermission(permissions, ACL_READ);
    if (write) AddPermission(permissions, ACL_WRITE);
    if (execute) AddPermission(permissions, ACL_EXECUTE);
    if (::acl_set_permset(entry, permissions) != 0) ThrowAccessErrno("Can't set permset");
}

// The entry with that tag and qualifier, or null. An entry whose qualifier cannot be read is passed
// over when `skipUnreadable`, else it fails with `qualifierFailure`.
acl_entry_t FindNamedEntry(acl_t acl, acl_tag_t wanted, id_t id, const char* entryFailure,
                           const char* tagFailure, const char* qualifierFailure) {
    acl_entry_t entry = nullptr;
    for (int which = ACL_FIRST_ENTRY;; which = ACL_NEXT_ENTRY) {
        const int got = ::acl_get_entry(acl, which, &entry);
        if (got == -1) ThrowAccessErrno(entryFailure);
        if (got == 0) return nullptr;
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        if (::acl_get_tag_type(entry, &tag) != 0) ThrowAccessErrno(tagFailure);
        if (tag != wanted) continue;
        const acl_qualifier_owner_t qualifier(::acl_get_qualifier(entry));
        if (!qualifier) {
            if (qualifierFailure == nullptr) continue;
            ThrowAccessErrno(qualifierFailure);
        }
        if (*static_cast<const id_t*>(qualifier.get()) == id) return entry;
    }
}

// The path of an opened entry through the process's descriptor table: system calls given it reach
// exactly the opened entry, whatever happened to its name meanwhile.
std::string DescriptorPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// Where an opened entry really is.
std::string ResolvedPathOf(int fd) {
    std::vector<char> buffer(4096);
    const ssize_t length = ::readlink(DescriptorPath(fd).c_str(), buffer.data(), buffer.size());
    if (length < 0 || static_cast<size_t>(length) >= buffer.size()) return {};
    return std::string(buffer.data(), static_cast<size_t>(length));
}

bool IsInsideTree(const std::string& resolved, const std::string& root) {
    if (resolved.empty() || root.empty()) return false;
    if (resolved == root) return true;
    const std::string prefix = root == "/" ? root : root + "/";
    return resolved.compare(0, prefix.size(), prefix) == 0;
}

struct SGrant {
    uid_t uid;
    bool read;
    bool write;
    bool execute;
    bool followLinks;
    std::string treeRoot;  // the resolved path of the walk's top entry
};

// The entry's access ACL and, for a directory, its default ACL.
void GrantOne(int fd, const std::string& displayPath, const struct stat& st, const SGrant& grant) {
    const std::string target = DescriptorPath(fd);
    acl_owner_t access(::acl_get_file(target.c_str(), ACL_TYPE_ACCESS));
    if (!access) ThrowAccessErrno(FormatMessage("Can't get access ACL for file '%1'", displayPath));
    const auto grantUser = [&grant](acl_t& acl) {
        SetUserPermissions(acl, grant.uid, grant.read, grant.write, grant.execute);
    };
    ChangeOwnedAcl(access, grantUser);
    if (::acl_set_file(target.c_str(), ACL_TYPE_ACCESS, access.get()) != 0)
        ThrowAccessErrno(FormatMessage("Can't set access ACL for file '%1'", displayPath));
    if (!S_ISDIR(st.st_mode)) return;

    acl_owner_t defaults(::acl_get_file(target.c_str(), ACL_TYPE_DEFAULT));
    if (!defaults) ThrowAccessErrno(FormatMessage("Can't get default ACL for file '%1'", displayPath));
    const int entries = ::acl_entries(defaults.get());
    if (entries > 0) ChangeOwnedAcl(defaults, grantUser);
    const acl_t written = entries > 0 ? defaults.get() : access.get();
    if (::acl_set_file(target.c_str(), ACL_TYPE_DEFAULT, written) != 0)
        ThrowAccessErrno(FormatMessage("Can't set default ACL for file '%1'", displayPath));
}

void GrantTree(int fd, const std::string& displayPath, const SGrant& grant);

// One entry of an open directory, opened relative to it without following a link.
void GrantEntry(int directoryFd, const std::string& name, const std::string& displayPath,
                const SGrant& grant) {
    try {
        const util::CScopedFd entry(::openat(directoryFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (entry.Get() < 0) {
            if (errno == ENOENT) return;  // gone meanwhile: the walk sees the tree as it is
            ThrowAccessErrno(FormatMessage("Can't open file '%1'", displayPath));
        }
        struct stat st {};
        if (::fstat(entry.Get(), &st) != 0)
            ThrowAccessErrno(FormatMessage("Can't examine file '%1'", displayPath));
        if (!S_ISLNK(st.st_mode)) {
            GrantTree(entry.Get(), displayPath, grant);
            return;
        }
        if (!grant.followLinks) return;
        const util::CScopedFd target(::openat(directoryFd, name.c_str(), O_PATH | O_CLOEXEC));
        if (target.Get() < 0) {
            if (errno == ENOENT || errno == ELOOP) return;  // a dangling link grants nothing
            ThrowAccessErrno(FormatMessage("Can't open file '%1'", displayPath));
        }
        if (!IsInsideTree(ResolvedPathOf(target.Get()), grant.treeRoot)) {
            logging::default_section.Warning(FormatMessage(
                "Link [%1] leads outside of [%2]; its target keeps its ACL.", displayPath, grant.treeRoot));
            return;
        }
        struct stat targetStat {};
        if (::fstat(target.Get(), &targetStat) != 0)
            ThrowAccessErrno(FormatMessage("Can't examine file '%1'", displayPath));
        GrantOne(target.Get(), displayPath, targetStat, grant);
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("Can't set user privileges via ACL to file %1", displayPath, e);
    }
}

// The entry and everything below it; `fd` is an O_PATH descriptor of an entry that is not a link.
void GrantTree(int fd, const std::string& displayPath, const SGrant& grant) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) ThrowAccessErrno(FormatMessage("Can't examine file '%1'", displayPath));
    GrantOne(fd, displayPath, st, grant);
    if (!S_ISDIR(st.st_mode)) return;

    const int listFd = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) ThrowAccessErrno(FormatMessage("Can't open directory '%1'", displayPath));
    const std::unique_ptr<DIR, int (*)(DIR*)> directory(::fdopendir(listFd), &::closedir);
    if (!directory) {
        const int error = errno;
        ::close(listFd);
        throw posix::errno_exc_t(FormatMessage("Can't open directory '%1'", displayPath), error);
    }
    const std::string prefix =
        displayPath.empty() || displayPath.back() == '/' ? displayPath : displayPath + "/";
    for (;;) {
        errno = 0;
        const dirent* item = ::readdir(directory.get());
        if (item == nullptr) {
            if (errno != 0) ThrowAccessErrno(FormatMessage("Can't read directory '%1'", displayPath));
            break;
        }
        const std::string name = item->d_name;
        if (name == "." || name == "..") continue;
        GrantEntry(::dirfd(directory.get()), name, prefix + name, grant);
    }
}

}  // namespace

void SetUserPermissions(acl_t& acl, uid_t uid, bool read, bool write, bool execute) {
    acl_entry_t entry = FindNamedEntry(acl, ACL_USER, uid, "Unable to extract entry.",
                                       "Unable to extract tag.", "Unable to extract user id.");
    if (entry == nullptr) {
        if (::acl_create_entry(&acl, &entry) != 0) ThrowAccessErrno("Can't create new entry for ACL record");
        if (::acl_set_tag_type(entry, ACL_USER) != 0)
            ThrowAccessErrno("Can't set ACL_USER tag type for new ACL entry");
        if (::acl_set_qualifier(entry, &uid) != 0) {
            ThrowAccessErrno(FormatMessage("Can't set user id '%1' as a qualifier for ACL entry",
                                           util::NumberToString(uid)));
        }
        acl_permset_t permissions = nullptr;
        if (::acl_get_permset(entry, &permissions) != 0) ThrowAccessErrno("Can't get permset for entry");
    }
    FillPermissions(entry, read, write, execute);
    if (::acl_calc_mask(&acl) != 0) ThrowAccessErrno("Can't calculate new mask");
}

void SetUserAccess(const std::string& path, uid_t uid, bool read, bool write, bool execute, bool recursive,
                   bool followLinks) {
    try {
        const util::CScopedFd top(::open(path.c_str(), O_PATH | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW)));
        if (top.Get() < 0) ThrowAccessErrno(FormatMessage("Can't open file '%1'", path));
        struct stat st {};
        if (::fstat(top.Get(), &st) != 0) ThrowAccessErrno(FormatMessage("Can't examine file '%1'", path));
        if (S_ISLNK(st.st_mode)) return;  // a link named itself, with followLinks off: skipped
        const SGrant grant{uid, read, write, execute, followLinks, ResolvedPathOf(top.Get())};
        if (recursive) {
            GrantTree(top.Get(), path, grant);
        } else {
            GrantOne(top.Get(), path, st, grant);
        }
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("Can't set user privileges via ACL to file %1", path, e);
    }
}

void AddUserAccess(const std::string& path, const std::string& userName, bool read, bool write, bool execute,
                   bool recursive, bool followLinks) {
    logging::trace_t trace(logging::default_section,
                           FormatMessage("Adding access for path '%1' for user '%2', Access: '%3%4%5'", path,
                                         userName, read ? "r" : "-", write ? "w" : "-", execute ? "x" : "-"));
    try {
        if (!util::fs_object_exists(path))
            throw exc::runtime_exc_t("Can't add user ACL access to '%1'. Object doesn't exist", path);
        passwd entry{};
        passwd* found = nullptr;
        std::vector<char> buffer(65536);
        errno = 0;
        const int error = ::getpwnam_r(userName.c_str(), &entry, buffer.data(), buffer.size(), &found);
        if (found == nullptr) {
            throw posix::errno_exc_t(
                FormatMessage("Can't get uid by user name '%1'. User not found or an error happened",
                              userName),
                error);
        }
        SetUserAccess(path, entry.pw_uid, read, write, execute, recursive, followLinks);
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("Can't set user privileges via ACL", e);
    }
    trace.Ok();
}

void AddGroupAccess(const std::string& path, gid_t gid, const std::set<EAclPermission>& permissions,
                    bool forDirectoryAcl) {
    try {
        if (!util::fs_object_exists(path)) throw exc::runtime_exc_t("File not found");
        const acl_type_t type = GetAclTypeFor(forDirectoryAcl);
        acl_owner_t acl(::acl_get_file(path.c_str(), type));
        if (!acl) {
            if (errno != ENOENT) ThrowAccessErrno("Failed to obtain ACL data.");
            acl.reset(::acl_init(0));
            if (!acl) ThrowAccessErrno("Failed to init ACL.");
        }
        ChangeOwnedAcl(acl, [&](acl_t& raw) {
            acl_entry_t entry = FindNamedEntry(raw, ACL_GROUP, gid, "Failed to get ACL tag type.",
                                               "Failed to get ACL tag type.", nullptr);
            if (entry == nullptr && ::acl_create_entry(&raw, &entry) != 0)
                ThrowAccessErrno("Failed to create ACL entry.");
            if (::acl_set_tag_type(entry, ACL_GROUP) != 0) ThrowAccessErrno("Failed to set ACL tag type.");
            if (::acl_set_qualifier(entry, &gid) != 0) ThrowAccessErrno("Failed to set ACL qualifier.");
            acl_permset_t permset = nullptr;
            if (::acl_get_permset(entry, &permset) != 0) ThrowAccessErrno("Failed to get ACL permset.");
            for (const EAclPermission permission : permissions) {
                const acl_perm_t platform = ToPlatformPermission(permission);
                if (::acl_add_perm(permset, platform) != 0) {
                    ThrowAccessErrno(FormatMessage("Failed to add ACL permission: %1, platform value: %2.",
                                                   static_cast<int>(permission),
                                                   static_cast<unsigned>(platform)));
                }
            }
            if (::acl_set_permset(entry, permset) != 0) ThrowAccessErrno("Failed to set ACL permset.");
            // A named entry needs a mask, and the mask must let the new permissions through.
            if (::acl_calc_mask(&raw) != 0) ThrowAccessErrno("Failed to calculate ACL mask.");
        });
        if (::acl_set_file(path.c_str(), type, acl.get()) != 0)
            ThrowAccessErrno("Failed to set ACL data to file.");
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("Failed to add group ACL to file %1.", path, e);
    }
}

}  // namespace linuxacl
