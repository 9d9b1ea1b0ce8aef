#pragma once

#include <sys/time.h>

#include <boost/shared_ptr.hpp>
#include <cstdint>

namespace posix {
class posix_manual_reset_event_t;
}  // namespace posix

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
// The same, but a sleep that whoever sets `wake` ends at once (a sleep the end of its owner must not
// wait for); it returns at once when `wake` is set already. True when `wake` was set.
bool SleepUnlessSet(int32_t milliseconds, const boost::shared_ptr<posix::posix_manual_reset_event_t>& wake);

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
    // A clock that does not say otherwise sleeps the whole time, then looks at `wake`.
    virtual bool SleepUnlessSet(int32_t milliseconds,
                                const boost::shared_ptr<posix::posix_manual_reset_event_t>& wake);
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
