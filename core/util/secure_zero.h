#pragma once

#include <cstddef>

namespace util {

// Clears length bytes from buffer, one byte after the other in address order, through stores the
// compiler may not remove or merge: for secrets held in memory that is released right afterwards.
// A length of 0 writes nothing.
void SecureZero(void* buffer, size_t length) noexcept;

}  // namespace util
