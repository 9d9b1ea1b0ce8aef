#pragma once

#include <sys/time.h>

#include <cstdint>

namespace synch {

// Milliseconds of the wall clock, truncated to 32 bits: it wraps about every 49.7 days and jumps
// when the system time is set, so callers subtract two values modulo 2^32.
uint32_t GetTickCountMs();
// The tick value of a wall-clock reading.
uint32_t TickCountOf(const timeval& tv);

// Milliseconds of the monotonic clock (CLOCK_MONOTONIC), which never jumps when the system time
// is set: for the bounds of waits that are made of pauses (how long a refusal has lasted). Its
// origin is arbitrary; only differences count.
uint64_t GetMonotonicMs();

// Suspends the calling thread (monotonic clock; a Boost interruption point). Zero or a negative
// value returns at once. Stop events do not shorten it: poll between short sleeps.
void Sleep(int32_t milliseconds);

// The clock behind GetTickCountMs, GetMonotonicMs and Sleep. Tests install one that hands out ticks
// of its own and records the sleeps instead of sleeping, so code that paces itself (throttling,
// pauses between retries) runs in milliseconds and its waits can be checked exactly.
class ITickClock {
public:
    virtual ~ITickClock() = default;
    virtual uint32_t GetTickCountMs() = 0;
    // A clock whose ticks never jump may keep this one: its monotonic time is its tick count.
    virtual uint64_t GetMonotonicMs() { return GetTickCountMs(); }
    virtual void Sleep(int32_t milliseconds) = 0;
};

// Installs a clock (nullptr puts the real one back) and returns the previous one, nullptr for the
// real clock. The clock must outlive every call made through it and be safe for every thread that
// calls GetTickCountMs or Sleep meanwhile.
ITickClock* SetTickClock(ITickClock* clock) noexcept;

// Installs a clock for one scope and puts the previous one back.
class CScopedTickClock {
public:
    explicit CScopedTickClock(ITickClock& clock) : m_previous(SetTickClock(&clock)) {}
    ~CScopedTickClock() { SetTickClock(m_previous); }
    CScopedTickClock(const CScopedTickClock&) = delete;
    CScopedTickClock& operator=(const CScopedTickClock&) = delete;

private:
    ITickClock* m_previous;
};

}  // namespace synch
