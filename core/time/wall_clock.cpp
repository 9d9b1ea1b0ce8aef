#include "core/time/wall_clock.h"

#include <atomic>

namespace util {
namespace {

timeval SystemNow() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return now;
}

// Written before the pin installs its source and read only through it, so the installing
// exchange orders them for every reader.
std::atomic<std::time_t> g_fixedSeconds{0};
std::atomic<suseconds_t> g_fixedMicroseconds{0};
timeval FixedNow() {
    timeval now{};
    now.tv_sec = g_fixedSeconds.load(std::memory_order_relaxed);
    now.tv_usec = g_fixedMicroseconds.load(std::memory_order_relaxed);
    return now;
}

std::atomic<WallClockFn>& Source() {
    static std::atomic<WallClockFn> source{&SystemNow};
    return source;
}

}  // namespace

timeval WallClockNowPrecise() noexcept {
    return Source().load(std::memory_order_acquire)();
}

std::time_t WallClockNow() noexcept {
    return WallClockNowPrecise().tv_sec;
}

WallClockFn SetWallClock(WallClockFn source) noexcept {
    return Source().exchange(source != nullptr ? source : &SystemNow, std::memory_order_acq_rel);
}

ScopedFixedWallClock::ScopedFixedWallClock(std::time_t now, suseconds_t microseconds) noexcept {
    g_fixedSeconds.store(now, std::memory_order_relaxed);
    g_fixedMicroseconds.store(microseconds, std::memory_order_relaxed);
    m_previous = SetWallClock(&FixedNow);
}

ScopedFixedWallClock::~ScopedFixedWallClock() {
    SetWallClock(m_previous);
}

}  // namespace util
