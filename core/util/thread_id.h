#pragma once

#include <cstdint>

namespace util {

// The calling thread's id (the pthread_self value). Exceptions record it, and the thread layer's
// GetCurrentThreadId returns the same value, so ids in log lines and exceptions agree.
uint64_t GetCurrentThreadId() noexcept;

}  // namespace util
