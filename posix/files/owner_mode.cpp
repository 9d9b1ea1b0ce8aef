/*
 * Reads and changes the owner, mode, type and size of files, turning each failed call into an
 * errno_exc_t. The getters go through Stat, which follows links, or LinkStat, which looks at the
 * entry itself; the setters by path act on the entry too. So for a link GetMode reports the
 * target's mode, while SetMode on the same path does not reach the target.
 */
#include "posix/files/owner_mode.h"

#include <cerrno>

#include "core/exc/errno_exc.h"
#include "posix/files/nfs_retry.h"
#include "posix/files/sys_calls.h"

namespace posix {

namespace {

constexpr int32_t kPermissionBits = 07777;

void LinkStat(const std::string& path, struct stat& st) {
    if (NfsRetry::lstat(path.c_str(), &st) != 0) {
        // errno is copied before the exception is built, since work done on the way may change it.
        const int error = errno;
        throw errno_exc_t("stat64(%1) has failed.", path, error);
    }
}

}  // namespace

void Stat(const std::string& path, struct stat& st) {
    if (NfsRetry::stat(path.c_str(), &st) != 0) {
        const int error = errno;
        throw errno_exc_t("stat64(%1) has failed.", path, error);
    }
}

int32_t GetOwnerUid(const std::string& path) {
    struct stat st {};
    Stat(path, st);
    return static_cast<int32_t>(st.st_uid);
}

int32_t GetOwnerGid(const std::string& path) {
    struct stat st {};
    Stat(path, st);
    return static_cast<int32_t>(st.st_gid);
}

int32_t GetMode(const std::string& path) {
    struct stat st {};
    Stat(path, st);
    return static_cast<int32_t>(st.st_mode) & kPermissionBits;
}

void GetLinkOwner(const std::string& path, bool& isSymlink, int32_t& uid, int32_t& gid) {
    struct stat st {};
    LinkStat(path, st);
    isSymlink = S_ISLNK(st.st_mode);
    uid = static_cast<int32_t>(st.st_uid);
    gid = static_cast<int32_t>(st.st_gid);
}

int32_t GetLinkType(const std::string& path) {
    struct stat st {};
    LinkStat(path, st);
    const int32_t type = static_cast<int32_t>(st.st_mode & S_IFMT);
    // A regular file gives 0x8000; a link gives 0xA000 + 1 = 0xA001, so its result differs from
    // the plain S_IFLNK value.
    return S_ISLNK(st.st_mode) ? type + 1 : type;
}

void SetOwner(const std::string& path, int32_t uid, int32_t gid) {
    // An id of -1 casts to the largest uid_t or gid_t, which lchown takes as "leave unchanged".
    if (SysCalls().lchown(path.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0) {
        const int error = errno;
        throw errno_exc_t("chown(%1) has failed.", path, error);
    }
}

void SetMode(const std::string& path, int32_t mode) {
    if (SysCalls().chmodNoFollow(path.c_str(), static_cast<mode_t>(mode)) != 0) {
        const int error = errno;
        throw errno_exc_t("chmod(%1) has failed.", path, error);
    }
}

void SetFileSize(int fd, uint64_t size) {
    if (NfsRetry::ftruncate(fd, static_cast<int64_t>(size)) != 0) {
        const int error = errno;
        throw errno_exc_t("ftruncate64() has failed.", error);
    }
}

}  // namespace posix
