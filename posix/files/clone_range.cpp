/*
 * Clones a range by handing the kernel one filled request and turns a refusal into an exception
 * that carries the system's error.
 */
#include "posix/files/clone_range.h"

#include <linux/fs.h>

#include <cerrno>

#include "core/exc/errno_exc.h"
#include "core/format/format_message.h"
#include "posix/files/sys_calls.h"

namespace posix {

void CloneFileRange(int destinationFd, uint64_t destinationOffset, int sourceFd, uint64_t sourceOffset,
                    uint64_t length) {
    file_clone_range range{};
    range.src_fd = sourceFd;
    range.src_offset = sourceOffset;
    range.src_length = length;
    range.dest_offset = destinationOffset;
    // The ioctl goes to the destination's descriptor; the source travels inside the request. A
    // length of 0 asks for everything up to the source's end.
    if (SysCalls().ioctl(destinationFd, FICLONERANGE, &range) != 0) {
        // Saved first, since formatting the message may change errno.
        const int error = errno;
        throw errno_exc_t(
            FormatMessage("Failed to clone file extent. Source offset: %1, target offset: %2, length: %3",
                          sourceOffset, destinationOffset, length),
            error);
    }
}

}  // namespace posix
