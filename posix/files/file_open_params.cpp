/*
 * Translates the portable open request into Linux open flags: one choice for the disposition, one
 * for the access mode, then independent flag bits.
 */
#include "posix/files/file_open_params.h"

#include <fcntl.h>

namespace posix {

int SFileOpenParams::ToOpenFlags() const {
    // No child the process starts inherits the file.
    int result = O_CLOEXEC;
    switch (disposition) {
        case kCreateNew:
            result |= O_CREAT | O_EXCL;
            break;
        case kCreateAlways:
            result |= O_CREAT | O_TRUNC;
            break;
        case kOpenAlways:
            result |= O_CREAT;
            break;
        case kTruncateExisting:
            result |= O_TRUNC;
            break;
        // kOpenExisting comes here, as does an unlisted value: the file must already exist and
        // keeps its content.
        default:
            break;
    }
    const bool write = (access & kAccessWrite) != 0;
    const bool read = (access & kAccessRead) != 0;
    // Access 6 has both bits and gives O_RDWR; access 0 gives O_RDONLY.
    result |= write && read ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    if ((flags & kDirect) != 0) result |= O_DIRECT;
    if ((flags & kAppend) != 0) result |= O_APPEND;
    if ((flags & kSync) != 0) result |= O_SYNC;
    if ((flags & kNoFollow) != 0) result |= O_NOFOLLOW;
    if ((flags & kNoWaitingOpen) != 0) result |= O_NONBLOCK | O_NOCTTY;
    return result;
}

}  // namespace posix
