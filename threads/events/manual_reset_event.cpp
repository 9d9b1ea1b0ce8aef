/*
 * Implements an event whose state stays set until it is cleared, on a pthread mutex and condition
 * variable. Both waits run through WaitImpl, which turns the timeout into one absolute deadline
 * and tests the state under the mutex. Set changes the state and wakes the waiters under that
 * mutex, then sets the linked events while still holding it.
 */
#include "threads/events/manual_reset_event.h"

#include <atomic>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <ctime>

#include "core/exc/runtime_exc.h"

namespace posix {

namespace {

// Atomic because one thread may change it while another computes a deadline. A wait already begun
// keeps the deadline it has.
std::atomic<int64_t> g_unlimitedWaitMs{1814400LL * 1000};

// Takes the code as an argument because pthread calls return their error instead of storing it in
// errno.
[[noreturn]] void ThrowSystemError(int rc, const char* text) {
    throw boost::system::system_error(boost::system::error_code(rc, boost::system::system_category()), text);
}

// Holds the event's mutex for a scope; also released when a cancelled wait unwinds the thread.
class ScopedLock {
public:
    ScopedLock(pthread_mutex_t& mutex, const char* failureText) : m_mutex(mutex) {
        const int rc = pthread_mutex_lock(&m_mutex);
        if (rc != 0) ThrowSystemError(rc, failureText);
    }
    ~ScopedLock() { pthread_mutex_unlock(&m_mutex); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    pthread_mutex_t& m_mutex;
};

// Adds whole seconds and the remainder separately. 1500 ms after 10.7 s gives 11 s and 1200000000
// ns, which the carry turns into 12.2 s. One carry is enough, as both nanosecond parts are below a
// second.
timespec DeadlineAfter(int timeoutMs) {
    const int64_t ms = timeoutMs == -1 ? g_unlimitedWaitMs.load() : timeoutMs;
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(ms / 1000);
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (deadline.tv_nsec > 999999999L) {
        deadline.tv_nsec -= 1000000000L;
        ++deadline.tv_sec;
    }
    return deadline;
}

}  // namespace

int64_t GetUnlimitedWaitMs() {
    return g_unlimitedWaitMs.load();
}
void SetUnlimitedWaitMs(int64_t milliseconds) {
    g_unlimitedWaitMs.store(milliseconds);
}

posix_manual_reset_event_t::posix_manual_reset_event_t(bool initialState) : m_state(initialState) {
    int rc = pthread_mutex_init(&m_mutex, nullptr);
    if (rc != 0) ThrowSystemError(rc, "cannot create event (mutex)");
    pthread_condattr_t attr;
    rc = pthread_condattr_init(&attr);
    if (rc == 0) {
        // The condition must run on the clock that DeadlineAfter reads. On the default real-time
        // clock the deadline would be compared with an unrelated time.
        rc = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        if (rc == 0) rc = pthread_cond_init(&m_condition, &attr);
        pthread_condattr_destroy(&attr);
    }
    if (rc != 0) {
        // No destructor runs for an object whose constructor throws, so the mutex is destroyed
        // here.
        pthread_mutex_destroy(&m_mutex);
        ThrowSystemError(rc, "cannot create event (condition)");
    }
}

posix_manual_reset_event_t::~posix_manual_reset_event_t() {
    pthread_cond_destroy(&m_condition);
    pthread_mutex_destroy(&m_mutex);
}

void posix_manual_reset_event_t::SetLocked() {
    m_state = true;
    const int rc = pthread_cond_broadcast(&m_condition);
    if (rc != 0) ThrowSystemError(rc, "cannot signal event");
    for (const auto& linked : m_linked)
        linked->Set();
}

void posix_manual_reset_event_t::Set() {
    ScopedLock lock(m_mutex, "cannot signal event (lock)");
    SetLocked();
}

void posix_manual_reset_event_t::Reset() {
    ScopedLock lock(m_mutex, "cannot reset event (lock)");
    m_state = false;
}

bool posix_manual_reset_event_t::IsSet() const {
    ScopedLock lock(m_mutex, "IsSet failed (lock)");
    return m_state;
}

bool posix_manual_reset_event_t::Wait(int timeoutMs) {
    return WaitImpl(timeoutMs, false);
}

bool posix_manual_reset_event_t::WaitAndReset(int timeoutMs) {
    return WaitImpl(timeoutMs, true);
}

bool posix_manual_reset_event_t::WaitImpl(int timeoutMs, bool reset) {
    if (timeoutMs < -1)
        throw exc::runtime_exc_t(
            "posix_manual_reset_event_t: Failed to wait for event: invalid timeout [%1] ms.", timeoutMs);
    // Taken before the lock, so time spent waiting for the mutex counts towards the timeout.
    const timespec deadline = DeadlineAfter(timeoutMs);
    ScopedLock lock(m_mutex, "wait for event failed (lock)");
    // A wake-up alone proves nothing: it may be spurious, or another waiter may have cleared the
    // state already. Further rounds do not lengthen the wait, because the deadline is absolute.
    while (!m_state && timeoutMs != 0) {
        const int rc = pthread_cond_timedwait(&m_condition, &m_mutex, &deadline);
        // Breaks instead of returning false, so a Set that came in right at the deadline still
        // counts.
        if (rc == ETIMEDOUT) break;
        if (rc != 0) ThrowSystemError(rc, "cannot wait for event");
    }
    const bool result = m_state;
    if (reset && result) m_state = false;
    return result;
}

void posix_manual_reset_event_t::SetSignalledConditionEvent(const ptr_t& event) {
    if (!event || event.get() == this)
        throw exc::runtime_exc_t(
            "posix_manual_reset_event_t: Failed to link event: an event cannot be linked to nothing or to "
            "itself.");
    ScopedLock lock(m_mutex, "SetSignalledConditionEvent failed (lock)");
    if (m_state) {
        for (const auto& linked : m_linked)
            linked->Set();
        event->Set();
        return;
    }
    m_linked.insert(event);
}

posix_manual_reset_event_t::linked_set_t posix_manual_reset_event_t::GetConditionEventSet() const {
    ScopedLock lock(m_mutex, "GetConditionEventSet failed (lock)");
    // The caller gets a copy to walk without the mutex, and its pointers keep the events alive.
    return m_linked;
}

}  // namespace posix
