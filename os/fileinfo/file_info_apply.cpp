#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/exc/errno_exc.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "logging/log_section.h"
#include "os/fileinfo/file_info.h"

namespace util {

namespace {

void ApplySecurityFields(const ::FileMeta& meta, const std::string& path) {
    // A mode that is not a permission mode is refused before anything changes.
    const uint32_t bits = meta.Mode.present ? CFileInfo::ModeToBits(meta.Mode.value) : 0;
    if (!meta.Uid.present && !meta.Gid.present && !meta.Mode.present) return;
    // Owner, group and mode go to the entry that was looked at: a descriptor opened without
    // following a link, so that an entry renamed or a link swapped in for the path meanwhile changes
    // nothing. The descriptor of a link is the link itself, which gets the owner as lchown would.
    const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        const int error = errno;
        if (fd >= 0) ::close(fd);
        if (meta.Uid.present) throw posix::errno_exc_t("Failed to set owner", error);
        if (meta.Gid.present) throw posix::errno_exc_t("Failed to set group.", error);
        logging::default_section.Error(
            FormatMessage("Failed to perform [stat] operation on the file '%1', errno %2", path, error));
        throw posix::errno_exc_t("Failed to set permissions.", error);
    }
    const struct closer_t {
        int fd;
        ~closer_t() { ::close(fd); }
    } closer{fd};
    if (CFileInfo::TimeCalls().modeChecked) CFileInfo::TimeCalls().modeChecked(path.c_str());
    if (meta.Uid.present &&
        ::fchownat(fd, "", static_cast<uid_t>(meta.Uid.value), static_cast<gid_t>(-1), AT_EMPTY_PATH) != 0) {
        throw posix::errno_exc_t("Failed to set owner", errno);
    }
    if (meta.Gid.present &&
        ::fchownat(fd, "", static_cast<uid_t>(-1), static_cast<gid_t>(meta.Gid.value), AT_EMPTY_PATH) != 0) {
        throw posix::errno_exc_t("Failed to set group.", errno);
    }
    if (!meta.Mode.present) return;
    if (S_ISLNK(st.st_mode)) {
        // Most file systems keep no mode on a link; the system says so with EOPNOTSUPP.
        if (::fchmodat(AT_FDCWD, path.c_str(), bits, AT_SYMLINK_NOFOLLOW) != 0 && errno != EOPNOTSUPP) {
            throw posix::errno_exc_t("Failed to set permissions.", errno);
        }
        return;
    }
    // An O_PATH descriptor takes no fchmod; its entry in /proc names the opened file itself.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::chmod(self.c_str(), bits) != 0) throw posix::errno_exc_t("Failed to set permissions.", errno);
}

// Sets the access and modification times of the path itself, in whole seconds. A failure is
// reported with the step's text.
void SetTimes(const std::string& path, const CUnixTime& access, const CUnixTime& modification,
              const char* failureText) {
    const struct timeval times[2] = {{static_cast<time_t>(access.GetTime()), 0},
                                     {static_cast<time_t>(modification.GetTime()), 0}};
    if (CFileInfo::TimeCalls().lutimes(path.c_str(), times) == 0) return;
    const int error = errno;
    if (error != ENOSYS) throw posix::errno_exc_t(failureText, error);
    // No lutimes on this system: only a path that is not a link can have its times set.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) throw posix::errno_exc_t(failureText, errno);
    if (S_ISLNK(st.st_mode)) throw posix::errno_exc_t(failureText, ENOSYS);
    if (::utimes(path.c_str(), times) != 0) throw posix::errno_exc_t(failureText, errno);
}

}  // namespace

CFileInfo::STimeCalls& CFileInfo::TimeCalls() {
    static STimeCalls calls{::lutimes};
    return calls;
}

void CFileInfo::ApplySecurity(const std::string& path) const {
    try {
        ApplySecurityFields(FileMeta, path);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Can't apply security for file [%1].", path, e);
    }
}

void CFileInfo::ApplyMetadata(const std::string& path) const {
    try {
        if (!FileMeta.IsValid()) throw exc::runtime_exc_t("FileMeta is not valid.");
        if (FileMeta.Mode.present) ModeToBits(FileMeta.Mode.value);
        if (FileMeta.CreationTime < FileMeta.LastWriteTime) {
            SetTimes(path, FileMeta.LastAccessTime, FileMeta.CreationTime,
                     "Failed to set file access and creation time.");
        }
        ApplySecurityFields(FileMeta, path);
        SetTimes(path, FileMeta.LastAccessTime, FileMeta.LastWriteTime, "Failed to set file access time.");
        if (FileMeta.Xattrs.present) FileMeta.Xattrs.value.Apply(path);
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("Can't apply meta for file [%1].", path, e);
    }
}

}  // namespace util
