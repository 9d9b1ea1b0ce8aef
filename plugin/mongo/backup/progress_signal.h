#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace mongo::backup {

// Lets a side of the rings that found nothing to do sleep only until the other side has made
// progress, and never longer than its pause: the waiter names the condition it waits for, the side
// that makes progress calls Notify after publishing it (a ring index stored with release). While
// nobody waits, Notify costs one uncontended read-modify-write.
//
// Threads: any thread may wait or notify. The conditions live in the rings' own atomics; m_mutex
// only hands the wake-up over: a waiter holds it from announcing itself until it sleeps, so a
// notifier that has seen the announcement cannot notify before the waiter sleeps.
class progress_signal_t {
public:
    // Returns true once `ready()` holds (it is checked first), false when `timeout` passed first.
    template <class Ready>
    bool WaitFor(std::chrono::milliseconds timeout, Ready ready) {
        std::unique_lock lock(m_mutex);
        // Both this and Notify's look are read-modify-writes of m_waiters, so one of them reads
        // the other's: either Notify sees this waiter, or this waiter's `ready()` sees the progress
        // published before Notify (its release, this acquire). Plain fences would do the same, but
        // ThreadSanitizer cannot follow them.
        m_waiters.fetch_add(1, std::memory_order_acq_rel);
        const bool result = m_condition.wait_for(lock, timeout, ready);
        m_waiters.fetch_sub(1, std::memory_order_relaxed);
        return result;
    }

    // Wakes the waiters so that they look at their conditions again.
    void Notify() {
        if (m_waiters.fetch_add(0, std::memory_order_acq_rel) == 0) return;
        { std::lock_guard lock(m_mutex); }
        m_condition.notify_all();
    }

    // True while a thread waits (for checks that a wake-up reaches a sleeping waiter).
    bool HasWaiters() const { return m_waiters.load(std::memory_order_relaxed) != 0; }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::atomic<int> m_waiters{0};
};

}  // namespace mongo::backup
