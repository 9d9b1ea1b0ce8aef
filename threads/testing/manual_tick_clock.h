#pragma once

// A tick clock for tests (header only; not part of the library).

#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "threads/synch/timing.h"

namespace threads_testing {

// Time that moves only when someone sleeps (by the time slept) or the test advances it. Every sleep
// is recorded. The ticks are the wall clock's: StepWallClock sets them as an administrator sets the
// system time, and the monotonic time does not follow. Any thread may use it.
class CManualTickClock : public synch::ITickClock {
public:
    explicit CManualTickClock(uint32_t start = 1000) : m_monotonic(start) {}

    uint32_t GetTickCountMs() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<uint32_t>(m_monotonic + static_cast<uint64_t>(m_wallStep));
    }
    uint64_t GetMonotonicMs() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_monotonic;
    }
    void Sleep(int32_t milliseconds) override {
        std::function<void(uint64_t)> hook;
        uint64_t now = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_sleeps.push_back(milliseconds);
            if (milliseconds > 0) m_monotonic += static_cast<uint64_t>(milliseconds);
            hook = m_onSleep;
            now = m_monotonic;
        }
        if (hook) hook(now);
    }
    // Runs `hook` at the end of every sleep, on the sleeping thread and without the clock's lock,
    // with the monotonic time the sleep ended at: a test acts at a point of the time the code paces.
    void OnSleep(std::function<void(uint64_t)> hook) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_onSleep = std::move(hook);
    }
    void Advance(uint32_t milliseconds) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_monotonic += milliseconds;
    }
    // The system time set forward (positive) or back (negative) by that many milliseconds.
    void StepWallClock(int64_t milliseconds) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_wallStep += milliseconds;
    }
    std::vector<int32_t> Sleeps() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sleeps;
    }
    // The milliseconds of every positive sleep together.
    uint64_t TotalSlept() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        uint64_t total = 0;
        for (int32_t ms : m_sleeps)
            if (ms > 0) total += static_cast<uint64_t>(ms);
        return total;
    }

private:
    mutable std::mutex m_mutex;
    uint64_t m_monotonic;
    int64_t m_wallStep = 0;
    std::vector<int32_t> m_sleeps;
    std::function<void(uint64_t)> m_onSleep;
};

}  // namespace threads_testing
