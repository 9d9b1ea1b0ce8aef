#pragma once

#include <ctime>

namespace util {

// The source of "now" in whole seconds for the date-time values. Tests pin it to reach dates that
// the real clock never shows; production code leaves it at the C library's time().
using WallClockFn = std::time_t (*)();

// The current time from the installed source; never throws.
std::time_t WallClockNow() noexcept;

// Installs a source (nullptr restores time()) and returns the one it replaces. Any thread may call
// either function: the source is held in an atomic pointer.
WallClockFn SetWallClock(WallClockFn source) noexcept;

// Pins "now" to a fixed time while it lives and restores the previous source after (tests).
// One pin at a time per process.
class ScopedFixedWallClock {
public:
    explicit ScopedFixedWallClock(std::time_t now) noexcept;
    ~ScopedFixedWallClock();
    ScopedFixedWallClock(const ScopedFixedWallClock&) = delete;
    ScopedFixedWallClock& operator=(const ScopedFixedWallClock&) = delete;

private:
    WallClockFn m_previous;
};

}  // namespace util
