#pragma once

#include <pthread.h>

#include <boost/shared_ptr.hpp>
#include <boost/smart_ptr/owner_less.hpp>
#include <cstdint>
#include <set>
#include <vector>

namespace posix {

// A manual-reset event for POSIX threads: set or clear, timed waits in milliseconds, and linked
// events that are set together with it (the basis of WaitForMultipleEvents).
//
// Timeouts: milliseconds, 0 tests without waiting, -1 stands for 21 days (then the wait times out
// like any other); values below -1 are refused. Deadlines are measured on the monotonic clock, so
// setting the system time neither shortens nor stretches a wait.
// Any thread may call it; the mutex guards the state and the linked set. Locks go from an event to
// the events it links, so links must not form a cycle.
class posix_manual_reset_event_t {
public:
    using ptr_t = boost::shared_ptr<posix_manual_reset_event_t>;
    using linked_set_t = std::set<ptr_t, boost::owner_less<ptr_t>>;

    explicit posix_manual_reset_event_t(bool initialState = false);
    ~posix_manual_reset_event_t();
    posix_manual_reset_event_t(const posix_manual_reset_event_t&) = delete;
    posix_manual_reset_event_t& operator=(const posix_manual_reset_event_t&) = delete;

    // Sets the state, wakes every waiter, then sets every linked event (and theirs).
    void Set();
    // Clears the state; linked events are not touched.
    void Reset();
    bool IsSet() const;
    // Waits until set or timed out; returns the state seen last. The state stays set.
    bool Wait(int timeoutMs);
    // The same, but a true result clears the state before the mutex is released, so only one of
    // several waiters woken by one Set sees it.
    bool WaitAndReset(int timeoutMs);
    // Links `event` so that it is set with this one. When this event is already set, the linked events
    // are set again and `event` is set at once without being recorded.
    void SetSignalledConditionEvent(const ptr_t& event);
    linked_set_t GetConditionEventSet() const;

private:
    bool WaitImpl(int timeoutMs, bool reset);
    void SetLocked();

    bool m_state;
    mutable pthread_mutex_t m_mutex;
    pthread_cond_t m_condition;
    linked_set_t m_linked;
};

// The index of an event of `events` that is set, waiting up to `timeoutMs` (same convention) for the
// first one; -1 after the timeout, with *timedOut set to true (it is written only then). Keeps one
// signaller event per group of events, linked to each of them, and reuses it on later calls.
int WaitForMultipleEvents(const std::vector<posix_manual_reset_event_t::ptr_t>& events, int timeoutMs,
                          bool* timedOut);

// How long a wait with timeout -1 lasts (21 days). Tests shorten it; nothing else should.
int64_t GetUnlimitedWaitMs();
void SetUnlimitedWaitMs(int64_t milliseconds);

}  // namespace posix
