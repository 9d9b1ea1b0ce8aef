/*
 * Supplies the retry code with the time, the wait lengths and the sleep, reading the time from a
 * replaceable function if one is set.
 */
#include "appliances/storeonce/retry_timing.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "threads/synch/timing.h"

namespace storeonce {

namespace {
std::atomic<monotonic_now_fn_t> g_now{nullptr};
}  // namespace

uint64_t MonotonicNowMs() {
    if (const monotonic_now_fn_t now = g_now.load()) return now();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

monotonic_now_fn_t SetMonotonicNowForTests(monotonic_now_fn_t now) noexcept {
    return g_now.exchange(now);
}

uint32_t RetryWaitSeconds(uint32_t retry) {
    // Computed in 64 bits, so a huge retry number cannot wrap round to a short wait.
    return std::min<uint64_t>(2ull * retry, 30);
}

void SleepSeconds(uint32_t seconds) {
    // The cap keeps the milliseconds within int32_t: 2000000 * 1000 is below 2147483647.
    synch::Sleep(static_cast<int32_t>(std::min<uint32_t>(seconds, 2000000)) * 1000);
}

}  // namespace storeonce
