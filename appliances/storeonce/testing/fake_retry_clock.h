#pragma once

// The clock of session opens and retries for one test: sleeps are recorded and move the
// monotonic time on by what was slept, so deadlines and waits are checked without waiting.

#include "appliances/storeonce/retry_timing.h"
#include "threads/synch/timing.h"
#include "threads/testing/manual_tick_clock.h"

namespace storeoncetest {

class CFakeRetryClock {
public:
    CFakeRetryClock() : m_scoped(m_clock) {
        s_clock = &m_clock;
        m_previousNow = storeonce::SetMonotonicNowForTests(&Now);
    }
    ~CFakeRetryClock() {
        storeonce::SetMonotonicNowForTests(m_previousNow);
        s_clock = nullptr;
    }
    CFakeRetryClock(const CFakeRetryClock&) = delete;
    CFakeRetryClock& operator=(const CFakeRetryClock&) = delete;

    // The sleeps in whole seconds.
    std::vector<int32_t> SleptSeconds() const {
        std::vector<int32_t> seconds;
        for (int32_t ms : m_clock.Sleeps())
            seconds.push_back(ms / 1000);
        return seconds;
    }
    threads_testing::CManualTickClock& Clock() { return m_clock; }

private:
    static uint64_t Now() { return s_clock->GetTickCountMs(); }

    threads_testing::CManualTickClock m_clock;
    synch::CScopedTickClock m_scoped;
    storeonce::monotonic_now_fn_t m_previousNow = nullptr;
    static inline threads_testing::CManualTickClock* s_clock = nullptr;
};

}  // namespace storeoncetest
