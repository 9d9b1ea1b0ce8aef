/*
 * Takes a statfs record by path or descriptor and turns a failed call into an errno_exc_t; the
 * free functions build a temporary CFsStat for one field.
 */
#include "posix/system/fs_stat.h"

#include <cerrno>
#include <cstring>

#include "core/exc/errno_exc.h"
#include "posix/files/sys_calls.h"

namespace lin {

CFsStat::CFsStat(const std::string& path) {
    if (posix::SysCalls().statfs(path.c_str(), &m_stat) != 0) {
        // Saved first, because building the exception's text may change errno.
        const int error = errno;
        throw posix::errno_exc_t("statfs has failed.", error);
    }
}

CFsStat::CFsStat(int fd) {
    if (posix::SysCalls().fstatfs(fd, &m_stat) != 0) {
        const int error = errno;
        throw posix::errno_exc_t("fstatfs has failed.", error);
    }
}

uint64_t CFsStat::GetFsId() const {
    uint64_t id = 0;
    // f_fsid is a struct, so its bytes are copied whole; the sizes must match.
    static_assert(sizeof(id) == sizeof(m_stat.f_fsid));
    std::memcpy(&id, &m_stat.f_fsid, sizeof(id));
    return id;
}

uint64_t GetFsType(const std::string& path) {
    return CFsStat(path).GetFsType();
}

uint64_t GetFsType(int fd) {
    return CFsStat(fd).GetFsType();
}

}  // namespace lin
