#pragma once

#include <cstdint>
#include <ctime>

namespace util {

// The monotonic clock the stopwatches read: CLOCK_MONOTONIC unless a test installs another.
// Installing (nullptr restores the default) returns the clock it replaces; any thread may call it.
using MonotonicClockFn = timespec (*)();
MonotonicClockFn SetStopwatchClock(MonotonicClockFn clock) noexcept;

// Elapsed time on the monotonic clock since construction or the last Start, unaffected by
// changes of the system time. Used by one thread at a time.
class CStopwatch {
public:
    CStopwatch() noexcept { Start(); }

    // One reading of the clock, kept in milliseconds and in microseconds.
    void Start() noexcept;
    // Each reads the clock once; the seconds are the whole seconds of the milliseconds.
    uint64_t GetElapsedMilliseconds() const noexcept;
    uint64_t GetElapsedSeconds() const noexcept { return GetElapsedMilliseconds() / 1000; }
    uint64_t GetElapsedMicroseconds() const noexcept;

private:
    uint64_t m_startMilliseconds = 0;
    uint64_t m_startMicroseconds = 0;
};

}  // namespace util
