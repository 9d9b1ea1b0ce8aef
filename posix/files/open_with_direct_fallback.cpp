/*
 * Opens a file in at most two attempts, the second without O_DIRECT, and keeps directKept in step
 * with the flags of the attempt whose result is returned.
 */
#include "posix/files/open_with_direct_fallback.h"

#include <fcntl.h>

#include <cerrno>

#include "logging/log_section.h"
#include "posix/files/nfs_retry.h"

namespace posix {

int OpenWithDirectFallback(const char* path, int flags, bool& directKept, mode_t mode) {
    directKept = (flags & O_DIRECT) != 0;
    const int fd = NfsRetry::open(path, flags, mode);
    // EINVAL is final when O_DIRECT was never asked for.
    if (fd != -1 || errno != EINVAL || !directKept) return fd;
    directKept = false;
    logging::default_section.WarningFmt("Failed to open file %1 with O_DIRECT flag, retry without",
                                        std::string(path));
    return NfsRetry::open(path, flags & ~O_DIRECT, mode);
}

}  // namespace posix
