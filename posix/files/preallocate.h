#pragma once

#include <cstdint>

#include "core/text/str.h"

namespace posix {

// The file system's two space-reservation requests (ioctl), the current one first.
constexpr unsigned long kReserveSpaceRequest = 3005;
constexpr unsigned long kReserveSpaceRequestOld = 3004;

// Reserves size bytes for the open file: the file system's space-reservation requests first, and
// where both are refused a smaller file is extended to size with ftruncate, without reserving
// blocks (a larger one is never cut). Never
// throws: a failure is logged ("Unable to preallocate ...") and the file stays usable with
// whatever size it has.
void Preallocate(const util::str_t& path, int fd, uint64_t size) noexcept;

}  // namespace posix
