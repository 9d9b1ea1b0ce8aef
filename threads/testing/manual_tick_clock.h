#pragma once

// A tick clock for tests (header only; not part of the library).

#include <cstdint>
#include <mutex>
#include <vector>

#include "threads/synch/timing.h"

namespace threads_testing {

// Ticks that move only when someone sleeps (by the time slept) or the test advances them. Every
// sleep is recorded. Any thread may use it.
class CManualTickClock : public synch::ITickClock {
public:
    explicit CManualTickClock(uint32_t start = 1000) : m_now(start) {}

    uint32_t GetTickCountMs() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_now;
    }
    void Sleep(int32_t milliseconds) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sleeps.push_back(milliseconds);
        if (milliseconds > 0) m_now += static_cast<uint32_t>(milliseconds);
    }
    void Advance(uint32_t milliseconds) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_now += milliseconds;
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
    uint32_t m_now;
    std::vector<int32_t> m_sleeps;
};

}  // namespace threads_testing
