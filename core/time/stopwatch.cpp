#include "core/time/stopwatch.h"

#include <atomic>

#include "core/time/file_time.h"

namespace util {
namespace {

timespec MonotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

constinit std::atomic<MonotonicClockFn> g_stopwatchClock{&MonotonicNow};

timespec StopwatchNow() {
    return g_stopwatchClock.load(std::memory_order_acquire)();
}

}  // namespace

MonotonicClockFn SetStopwatchClock(MonotonicClockFn clock) noexcept {
    return g_stopwatchClock.exchange(clock != nullptr ? clock : &MonotonicNow, std::memory_order_acq_rel);
}

void CStopwatch::Start() noexcept {
    const timespec now = StopwatchNow();
    m_startMilliseconds = TimespecToMilliseconds(now);
    m_startMicroseconds = TimespecToMicroseconds(now);
}

uint64_t CStopwatch::GetElapsedMilliseconds() const noexcept {
    return TimespecToMilliseconds(StopwatchNow()) - m_startMilliseconds;
}

uint64_t CStopwatch::GetElapsedMicroseconds() const noexcept {
    return TimespecToMicroseconds(StopwatchNow()) - m_startMicroseconds;
}

}  // namespace util
