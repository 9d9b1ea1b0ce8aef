/*
 * Reads time and sleeps through one replaceable clock pointer. Each call loads the pointer once
 * and hands over to the installed clock, or uses the system when it is null. Installing releases
 * and loading acquires, so a thread that sees a clock also sees what was written to it before it
 * was installed.
 */
#include "threads/synch/timing.h"

#include <time.h>

#include <atomic>
#include <boost/chrono/duration.hpp>
#include <boost/thread/thread.hpp>

#include "threads/events/manual_reset_event.h"

namespace synch {

namespace {
std::atomic<ITickClock*> g_clock{nullptr};
}  // namespace

uint32_t TickCountOf(const timeval& tv) {
    // Widened before multiplying, so only the final cast wraps: 4294967 s and 296000 us make
    // 4294967296 ms, which becomes tick 0.
    const uint64_t ms = static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u;
    return static_cast<uint32_t>(ms);
}

uint32_t GetTickCountMs() {
    if (ITickClock* clock = g_clock.load(std::memory_order_acquire)) return clock->GetTickCountMs();
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return TickCountOf(tv);
}

uint64_t GetMonotonicMs() {
    if (ITickClock* clock = g_clock.load(std::memory_order_acquire)) return clock->GetMonotonicMs();
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

void Sleep(int32_t milliseconds) {
    if (ITickClock* clock = g_clock.load(std::memory_order_acquire)) return clock->Sleep(milliseconds);
    // Returns before reaching Boost, so a zero sleep is no interruption point.
    if (milliseconds <= 0) return;
    boost::this_thread::sleep_for(boost::chrono::milliseconds(milliseconds));
}

bool SleepUnlessSet(int32_t milliseconds, const boost::shared_ptr<posix::posix_manual_reset_event_t>& wake) {
    if (ITickClock* clock = g_clock.load(std::memory_order_acquire))
        return clock->SleepUnlessSet(milliseconds, wake);
    if (milliseconds <= 0) return wake->IsSet();
    return wake->Wait(milliseconds);
}

bool ITickClock::SleepUnlessSet(int32_t milliseconds,
                                const boost::shared_ptr<posix::posix_manual_reset_event_t>& wake) {
    // Checked first, so an event that is already set causes no call to Sleep.
    if (wake->IsSet()) return true;
    Sleep(milliseconds);
    return wake->IsSet();
}

ITickClock* SetTickClock(ITickClock* clock) noexcept {
    return g_clock.exchange(clock, std::memory_order_acq_rel);
}

}  // namespace synch
