#pragma once

#include <sys/types.h>

namespace posix {

// Opens through NfsRetry::open. When flags hold O_DIRECT and the file system refuses it (EINVAL),
// logs the warning "Failed to open file <path> with O_DIRECT flag, retry without" and opens again
// without O_DIRECT. directKept tells whether the descriptor has O_DIRECT. Returns the descriptor,
// or -1 with errno of the attempt that failed; any error other than EINVAL is not retried.
int OpenWithDirectFallback(const char* path, int flags, bool& directKept, mode_t mode);

}  // namespace posix
