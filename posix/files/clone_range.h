#pragma once

#include <cstdint>

namespace posix {

// Makes length bytes of the destination file at destinationOffset share the extents of the
// source file at sourceOffset (the FICLONERANGE ioctl; both files on one file system that can
// share extents). Throws posix::errno_exc_t "Failed to clone file extent. ..." on failure.
void CloneFileRange(int destinationFd, uint64_t destinationOffset, int sourceFd, uint64_t sourceOffset,
                    uint64_t length);

}  // namespace posix
