#pragma once

#include <sys/time.h>

#include <ctime>

namespace util {

// The source of "now" for the time values, at microsecond resolution. Tests pin it to reach dates
// that the real clock never shows; production code leaves it at the C library's gettimeofday.
using WallClockFn = timeval (*)();

// The current time from the installed source, in whole seconds or with its microseconds; never
// throws.
std::time_t WallClockNow() noexcept;
timeval WallClockNowPrecise() noexcept;

// Installs a source (nullptr restores gettimeofday) and returns the one it replaces. Any thread may
// call either function: the source is held in an atomic pointer.
WallClockFn SetWallClock(WallClockFn source) noexcept;

// Pins "now" to a fixed time (microseconds 0 to 999999) while it lives and restores the previous source after
// (tests). One pin at a time per process.
class ScopedFixedWallClock {
public:
    explicit ScopedFixedWallClock(std::time_t now, suseconds_t microseconds = 0) noexcept;
    ~ScopedFixedWallClock();
    ScopedFixedWallClock(const ScopedFixedWallClock&) = delete;
    ScopedFixedWallClock& operator=(const ScopedFixedWallClock&) = delete;

private:
    WallClockFn m_previous;
};

}  // namespace util
