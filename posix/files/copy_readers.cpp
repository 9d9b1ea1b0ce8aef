/*
 * Takes read permission away from a copy's target wherever the source's permissions do not grant
 * it. AccessOf gathers the mode, owner, group and access ACL of an open file; Narrowed compares
 * two such records and computes the target's new one without touching a file; NarrowCopyTarget
 * then applies the result to the descriptor, the ACL first and the permission bits after. An ACL
 * has three states throughout: no value when it could not be read, empty when the permission bits
 * say everything, and otherwise the full list of entries.
 */
#include "posix/files/copy_readers.h"

#include <acl/libacl.h>
#include <unistd.h>

#include <cerrno>

#include "core/exc/errno_exc.h"
#include "core/format/format_message.h"
#include "posix/files/nfs_retry.h"
#include "posix/files/sys_calls.h"

namespace posix {

namespace {

constexpr mode_t kRead = 4;
constexpr mode_t kSetIdBits = S_ISUID | S_ISGID;

// An ACL handle of libacl, freed when it goes.
class acl_handle_t {
public:
    explicit acl_handle_t(acl_t acl) : m_acl(acl) {}
    ~acl_handle_t() {
        if (m_acl != nullptr) ::acl_free(m_acl);
    }
    acl_handle_t(const acl_handle_t&) = delete;
    acl_handle_t& operator=(const acl_handle_t&) = delete;
    acl_t Get() const { return m_acl; }

private:
    acl_t m_acl;
};

// A file system without ACLs is no failure: the permission bits are then the whole truth, and
// ReadAccessAcl gives an empty list.
bool NoAclsHere(int error) {
    return error == ENOTSUP || error == ENOSYS;
}

// Gives the permissions as one octal digit, as in a mode: read and write without execute give 6. A
// permission set that cannot be fetched counts as none.
mode_t PermsOf(acl_entry_t entry) {
    acl_permset_t permset = nullptr;
    if (::acl_get_permset(entry, &permset) != 0) return 0;
    return (::acl_get_perm(permset, ACL_READ) == 1 ? 4 : 0) |
           (::acl_get_perm(permset, ACL_WRITE) == 1 ? 2 : 0) |
           (::acl_get_perm(permset, ACL_EXECUTE) == 1 ? 1 : 0);
}

const posix::access_entry_t* Find(const access_acl_t& acl, acl_tag_t tag) {
    for (const posix::access_entry_t& entry : acl)
        if (entry.tag == tag) return &entry;
    return nullptr;
}

// Whom the source of a copy lets read it (see NarrowCopyTarget).
class source_readers_t {
public:
    explicit source_readers_t(const file_access_t& source) : m_source(source) {
        const access_acl_t& acl = *source.acl;
        const posix::access_entry_t* mask = Find(acl, ACL_MASK);
        // Without a mask entry nothing is masked out, hence 7.
        m_mask = mask != nullptr ? mask->perms : 7;
        const posix::access_entry_t* group = Find(acl, ACL_GROUP_OBJ);
        // Where a mask exists, the mode's group bits show the mask and not the owning group, so
        // the group's own entry is preferred; the bits serve when the ACL is empty.
        m_group = group != nullptr ? group->perms : (source.mode >> 3) & 7;
    }

    bool Everyone() const { return (m_source.mode & S_IROTH) != 0; }

    // The user this process runs as always counts as a reader. Group membership is not looked up:
    // someone who can read the source only through a group counts as one who may not.
    bool User(uid_t user) const {
        if (user == ::geteuid() || Everyone()) return true;
        if (user == m_source.owner) return (m_source.mode & S_IRUSR) != 0;
        return Named(ACL_USER, user);
    }

    bool Group(gid_t group) const {
        if (Everyone()) return true;
        if (group == m_source.group && (m_group & m_mask & kRead) != 0) return true;
        return Named(ACL_GROUP, group);
    }

private:
    bool Named(acl_tag_t tag, id_t id) const {
        // The mask caps named entries: an entry with 6 under a mask of 1 does not let its user or
        // group read.
        for (const posix::access_entry_t& entry : *m_source.acl)
            if (entry.tag == tag && entry.id == id && (entry.perms & m_mask & kRead) != 0) return true;
        return false;
    }

    const file_access_t& m_source;
    mode_t m_mask = 7;
    mode_t m_group = 0;
};

// The target's access as the rule narrows it; throws the refusal of another owner who may not read
// the source.
file_access_t Narrowed(const file_access_t& target, const file_access_t& source,
                       const std::string& targetPath, const std::string& sourcePath) {
    // Only a missing value is refused here; an empty ACL is a known answer.
    if (!source.acl || !target.acl)
        throw errno_exc_t(
            "Who may read the copy's source [%2] or its target [%1] cannot be told (the access ACL could not "
            "be read); the target is left as it was.",
            targetPath, sourcePath, EIO);
    const source_readers_t readers(source);
    const bool owner = readers.User(target.owner);
    // When both files have the same owner there is no refusal, even if the source denies that
    // owner read: the target's owner merely loses read as well.
    if (!owner && target.owner != source.owner)
        throw errno_exc_t(
            FormatMessage(
                "The copy's target [%1] belongs to user %2, who may not read its source [%3]; it is "
                "left as it was.",
                targetPath, target.owner, sourcePath),
            EPERM);
    file_access_t narrowed = target;
    mode_t& bits = narrowed.mode;
    bits &= ~S_IFMT;
    // A set-id bit survives only if the source has it too: a target of 04755 with a source of 0755
    // becomes 0755.
    bits &= ~(kSetIdBits & ~source.mode);
    if (!owner) bits &= ~S_IRUSR;
    if (!readers.Everyone()) bits &= ~S_IROTH;
    access_acl_t& acl = *narrowed.acl;
    // With no ACL the group bits speak for the owning group. For example, a target of 0644 and a
    // source of 0640 with the same owner and group give 0640; if the target's group is one the
    // source does not let read, 0600.
    if (acl.empty()) {
        if (!readers.Group(target.group)) bits &= ~S_IRGRP;
        return narrowed;
    }
    // The group class: each entry that lets read where the mask lets it too loses read unless the
    // source lets that user or group read; the mask keeps read only for an entry that still has it.
    const posix::access_entry_t* maskEntry = Find(acl, ACL_MASK);
    const mode_t mask = maskEntry != nullptr ? maskEntry->perms : 7;
    bool groupClassReads = false;
    for (posix::access_entry_t& entry : acl) {
        const bool reads = (entry.perms & kRead) != 0;
        switch (entry.tag) {
            case ACL_USER_OBJ:
                if (!owner) entry.perms &= ~kRead;
                break;
            case ACL_OTHER:
                if (!readers.Everyone()) entry.perms &= ~kRead;
                break;
            case ACL_USER:
            case ACL_GROUP:
            case ACL_GROUP_OBJ: {
                const bool allowed = entry.tag == ACL_USER    ? readers.User(entry.id)
                                     : entry.tag == ACL_GROUP ? readers.Group(entry.id)
                                                              : readers.Group(target.group);
                // An entry whose read the mask already blocks is left alone, as it grants nothing.
                if (reads && (mask & kRead) != 0 && !allowed) entry.perms &= ~kRead;
                groupClassReads = groupClassReads || (entry.perms & kRead) != 0;
                break;
            }
            // The mask itself is handled after the loop, because it depends on what all the group
            // class entries kept.
            default:
                break;
        }
    }
    // For example, a named user with 4, the owning group with 4 and a mask of 4, none of them
    // allowed by the source, all end at 0. With an owner entry of 6 and 0 for everyone else, the
    // bits become 0600.
    for (posix::access_entry_t& entry : acl)
        if (entry.tag == ACL_MASK && !groupClassReads) entry.perms &= ~kRead;
    // The permission bits show the owner's, the mask's and everyone's entries.
    const posix::access_entry_t* newMask = Find(acl, ACL_MASK);
    // The set-id and sticky bits carry over from the narrowing above. The owner, owning group and
    // other entries are dereferenced unchecked, since a valid access ACL has each of them.
    bits = (bits & 07000) | (Find(acl, ACL_USER_OBJ)->perms << 6) |
           ((newMask != nullptr ? newMask->perms : Find(acl, ACL_GROUP_OBJ)->perms) << 3) |
           Find(acl, ACL_OTHER)->perms;
    return narrowed;
}

// Sets the entries on the file open on fd; errno is left as the failing call set it.
bool SetAccessAcl(int fd, const access_acl_t& entries) {
    // Storage for every entry is asked for at the start.
    acl_handle_t acl(::acl_init(static_cast<int>(entries.size())));
    if (acl.Get() == nullptr) return false;
    acl_t handle = acl.Get();
    for (const posix::access_entry_t& wanted : entries) {
        acl_entry_t entry = nullptr;
        acl_permset_t permset = nullptr;
        if (::acl_create_entry(&handle, &entry) != 0 || ::acl_set_tag_type(entry, wanted.tag) != 0)
            return false;
        // Only named users and groups carry an id; the other tags take no qualifier.
        if (wanted.tag == ACL_USER || wanted.tag == ACL_GROUP) {
            const id_t id = wanted.id;
            if (::acl_set_qualifier(entry, &id) != 0) return false;
        }
        if (::acl_get_permset(entry, &permset) != 0 || ::acl_clear_perms(permset) != 0) return false;
        if ((wanted.perms & 4) != 0 && ::acl_add_perm(permset, ACL_READ) != 0) return false;
        if ((wanted.perms & 2) != 0 && ::acl_add_perm(permset, ACL_WRITE) != 0) return false;
        if ((wanted.perms & 1) != 0 && ::acl_add_perm(permset, ACL_EXECUTE) != 0) return false;
    }
    return ::acl_set_fd(fd, handle) == 0;
}

}  // namespace

// Failures, a lack of memory included, end as no value rather than as an exception, so that a
// caller can tell "could not be read" from the empty list, "nothing beyond the permission bits".
std::optional<access_acl_t> ReadAccessAcl(int fd) noexcept {
    try {
        acl_handle_t acl(::acl_get_fd(fd));
        if (acl.Get() == nullptr) {
            if (NoAclsHere(errno)) return access_acl_t();
            return std::nullopt;
        }
        // An ACL of the three base entries is what the permission bits say already.
        mode_t equivalent = 0;
        if (::acl_equiv_mode(acl.Get(), &equivalent) == 0) return access_acl_t();
        access_acl_t entries;
        acl_entry_t entry = nullptr;
        for (int which = ACL_FIRST_ENTRY; ::acl_get_entry(acl.Get(), which, &entry) == 1;
             which = ACL_NEXT_ENTRY) {
            posix::access_entry_t read;
            if (::acl_get_tag_type(entry, &read.tag) != 0) return std::nullopt;
            if (read.tag == ACL_USER || read.tag == ACL_GROUP) {
                void* qualifier = ::acl_get_qualifier(entry);
                if (qualifier == nullptr) return std::nullopt;
                // libacl hands out an allocated copy of the id, which is copied out and then freed
                // here.
                read.id = *static_cast<const id_t*>(qualifier);
                ::acl_free(qualifier);
            }
            read.perms = PermsOf(entry);
            entries.push_back(read);
        }
        return entries;
    } catch (...) {
        return std::nullopt;
    }
}

// The descriptor and st must belong to the same file, for the ACL is read from the one and the
// rest taken from the other.
file_access_t AccessOf(int fd, const struct stat& st) noexcept {
    return file_access_t{st.st_mode, st.st_uid, st.st_gid, ReadAccessAcl(fd)};
}

// Computes the bits alone and changes no file. It throws the same refusals as NarrowCopyTarget,
// but with empty paths in their text.
mode_t NarrowedCopyBits(const file_access_t& target, const file_access_t& source) {
    return Narrowed(target, source, std::string(), std::string()).mode;
}

void NarrowCopyTarget(int fd, const file_access_t& target, const file_access_t& source,
                      const std::string& targetPath, const std::string& sourcePath) {
    // Refusals are thrown here, before anything on the file is changed. Past this line both ACLs
    // are known to have a value, which the dereferences below rely on.
    const file_access_t narrowed = Narrowed(target, source, targetPath, sourcePath);
    const bool aclChanges = !target.acl->empty() && *narrowed.acl != *target.acl;
    // The target's mode still holds the file type, which the narrowed one has dropped, so only the
    // permission bits are compared.
    if (!aclChanges && narrowed.mode == (target.mode & 07777)) return;
    int error = 0;
    if (aclChanges && !SetAccessAcl(fd, *narrowed.acl)) error = errno;
    // Setting an ACL rewrites the permission bits too, so the mode is read afresh and fchmod is
    // called only if something still differs, such as a set-id bit.
    struct stat st {};
    if (error == 0 && NfsRetry::fstat(fd, &st) != 0) error = errno;
    // On a file with a mask, fchmod writes the group bits into the mask. The narrowed mode carries
    // the new mask there, so this does not undo the ACL just set.
    if (error == 0 && (st.st_mode & 07777) != narrowed.mode && SysCalls().fchmod(fd, narrowed.mode) != 0)
        error = errno;
    if (error == 0) return;
    throw errno_exc_t(
        "The copy's target [%1] may be read by more than its source [%2] and its permissions cannot be "
        "narrowed; it is left as it was.",
        targetPath, sourcePath, error);
}

}  // namespace posix
