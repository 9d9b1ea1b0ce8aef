#include "core/time/wall_clock.h"

#include <atomic>

namespace util {
namespace {

std::time_t SystemNow() {
    return std::time(nullptr);
}

std::atomic<std::time_t> g_fixedNow{0};
std::time_t FixedNow() {
    return g_fixedNow.load(std::memory_order_relaxed);
}

std::atomic<WallClockFn>& Source() {
    static std::atomic<WallClockFn> source{&SystemNow};
    return source;
}

}  // namespace

std::time_t WallClockNow() noexcept {
    return Source().load(std::memory_order_acquire)();
}

WallClockFn SetWallClock(WallClockFn source) noexcept {
    return Source().exchange(source != nullptr ? source : &SystemNow, std::memory_order_acq_rel);
}

ScopedFixedWallClock::ScopedFixedWallClock(std::time_t now) noexcept {
    g_fixedNow.store(now, std::memory_order_relaxed);
    m_previous = SetWallClock(&FixedNow);
}

ScopedFixedWallClock::~ScopedFixedWallClock() {
    SetWallClock(m_previous);
}

}  // namespace util
