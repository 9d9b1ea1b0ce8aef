#pragma once

#include <cstddef>

namespace util {

// Clears length bytes from buffer with stores the compiler may not remove (glibc's explicit_bzero):
// for secrets held in memory that is released right afterwards. A length of 0 writes nothing.
void SecureZero(void* buffer, size_t length) noexcept;

}  // namespace util
