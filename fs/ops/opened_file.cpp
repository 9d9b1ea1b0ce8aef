#include "fs/ops/opened_file.h"

#include <sys/stat.h>

#include "posix/files/nfs_retry.h"

namespace fslib {

bool opened_file_t::IsRegular() const {
    return S_ISREG(mode);
}

opened_file_t opened_file_t::Of(const struct stat& status) {
    return opened_file_t{status.st_dev, status.st_ino, status.st_mode,
                         status.st_uid, status.st_gid, std::nullopt};
}

std::optional<opened_file_t> OpenedFileOf(int fd) {
    struct stat st {};
    if (posix::NfsRetry::fstat(fd, &st) != 0) return std::nullopt;
    opened_file_t opened = opened_file_t::Of(st);
    opened.acl = posix::ReadAccessAcl(fd);
    return opened;
}

std::optional<opened_file_t> FileAtPath(const std::string& path) {
    struct stat st {};
    if (posix::NfsRetry::stat(path.c_str(), &st) != 0) return std::nullopt;
    return opened_file_t::Of(st);
}

}  // namespace fslib
