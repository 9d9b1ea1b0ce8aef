#pragma once

#include <cstdint>
#include <ctime>

namespace perf {

// What the performance log reads from the system: the monotonic clock that stamps records, its
// resolution, the writing thread, the process id and the wall clock that names the file and
// dates the log. Tests replace them to get fixed values.
//
// Set before the threads that emit events start (or while none runs); read by any thread.
struct SPerfSeams {
    int64_t (*monotonicNs)();    // seconds * 1e9 + nanoseconds of CLOCK_MONOTONIC
    int64_t (*resolutionNs)();   // the nanosecond field of the clock's resolution
    uint32_t (*threadTag)();     // the low 32 bits of (t >> 32) ^ t, t = pthread_self()
    int64_t (*processId)();      // getpid()
    std::time_t (*wallClock)();  // time()
};

// The system's functions.
SPerfSeams GetDefaultPerfSeams() noexcept;
const SPerfSeams& GetPerfSeams() noexcept;
// Installs the seams and returns the ones they replace.
SPerfSeams SetPerfSeams(const SPerfSeams& seams) noexcept;

}  // namespace perf
