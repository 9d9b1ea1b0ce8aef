#pragma once

#include <sys/time.h>

#include <cstdint>

namespace synch {

// Milliseconds of the wall clock, truncated to 32 bits: it wraps about every 49.7 days and jumps
// when the system time is set, so callers subtract two values modulo 2^32.
uint32_t GetTickCountMs();
// The tick value of a wall-clock reading.
uint32_t TickCountOf(const timeval& tv);

// Suspends the calling thread (monotonic clock; a Boost interruption point). Zero or a negative
// value returns at once. Stop events do not shorten it: poll between short sleeps.
void Sleep(int32_t milliseconds);

}  // namespace synch
