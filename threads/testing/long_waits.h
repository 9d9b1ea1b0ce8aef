#pragma once

// A long-wait mapping for tests (header only; not part of the library).

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "threads/synch/long_wait.h"

namespace threads_testing {

// While it lives, every long wait lasts `shortMs` instead of what it asked for, except the requests
// named with Keep or Map, and every request is recorded in order. One at a time per process; any thread may
// wait through it.
class CScopedLongWaits {
public:
    explicit CScopedLongWaits(int32_t shortMs = 1) : m_shortMs(shortMs) {
        Current() = this;
        m_previous = synch::SetLongWait(&Map);
    }
    ~CScopedLongWaits() {
        synch::SetLongWait(m_previous);
        Current() = nullptr;
        // The waits that asked through the mapping are over (a test ends its threads first, or lets
        // them end, as a detached one does); the lock orders their records before the members go,
        // for the thread sanitizer too, which sees no join of a detached thread.
        const std::lock_guard<std::mutex> lock(m_mutex);
    }
    CScopedLongWaits(const CScopedLongWaits&) = delete;
    CScopedLongWaits& operator=(const CScopedLongWaits&) = delete;

    // Requests of this length last as long as they ask.
    void Keep(int32_t requestedMs) { Map(requestedMs, requestedMs); }
    // Requests of this length last `lastsMs`: a wait that should end by itself, bounded so that a
    // fault that keeps it waiting fails the test instead of holding it.
    void Map(int32_t requestedMs, int32_t lastsMs) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_mapped[requestedMs] = lastsMs;
    }
    std::vector<int32_t> Requests() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    size_t CountOf(int32_t requestedMs) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<size_t>(std::count(m_requests.begin(), m_requests.end(), requestedMs));
    }

private:
    static std::atomic<CScopedLongWaits*>& Current() {
        static std::atomic<CScopedLongWaits*> current{nullptr};
        return current;
    }
    static int32_t Map(int32_t requestedMs) {
        CScopedLongWaits* self = Current().load();
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_requests.push_back(requestedMs);
        const auto mapped = self->m_mapped.find(requestedMs);
        return mapped != self->m_mapped.end() ? mapped->second : self->m_shortMs;
    }

    mutable std::mutex m_mutex;
    int32_t m_shortMs;
    std::map<int32_t, int32_t> m_mapped;
    std::vector<int32_t> m_requests;
    synch::long_wait_fn m_previous = nullptr;
};

}  // namespace threads_testing
