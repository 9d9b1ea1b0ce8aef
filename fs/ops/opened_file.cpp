#include "fs/ops/opened_file.h"

#include <sys/stat.h>

#include "posix/files/nfs_retry.h"

namespace fslib {

bool opened_file_t::IsRegular() const {
    return S_ISREG(mode);
}

std::optional<opened_file_t> OpenedFileOf(int fd) {
    struct stat st {};
    if (posix::NfsRetry::fstat(fd, &st) != 0) return std::nullopt;
    return opened_file_t{st.st_dev, st.st_ino, st.st_mode, st.st_uid, st.st_gid};
}

}  // namespace fslib
