#pragma once

#include <cstdint>

namespace storeonce {

// The monotonic clock that bounds session opens, in milliseconds. Tests put a function of their
// own in (together with a synch::ITickClock whose sleeps advance it), so deadlines and the waits
// between retries are checked without waiting; nullptr restores the steady clock. Returns the
// previous function (nullptr for the steady clock). Any thread.
using monotonic_now_fn_t = uint64_t (*)();
uint64_t MonotonicNowMs();
monotonic_now_fn_t SetMonotonicNowForTests(monotonic_now_fn_t now) noexcept;

// The wait before the n-th retry of a session open or object creation: min(2 n, 30) seconds.
uint32_t RetryWaitSeconds(uint32_t retry);
// Sleeps through synch::Sleep (an interruption point).
void SleepSeconds(uint32_t seconds);

}  // namespace storeonce
