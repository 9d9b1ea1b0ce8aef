#include "core/util/secure_zero.h"

#include <string.h>

namespace util {

void SecureZero(void* buffer, size_t length) noexcept {
    // glibc's own clearing call, which the compiler may not remove even when the memory is freed
    // right afterwards.
    if (length != 0) ::explicit_bzero(buffer, length);
}

}  // namespace util
