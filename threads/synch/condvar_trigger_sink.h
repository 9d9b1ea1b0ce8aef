#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include "threads/synch/completion_port.h"
#include "threads/synch/stop_evt.h"

namespace synch {

// Wakes the threads that wait on a condition variable whenever the event it is attached to changes
// (once at attachment, then at each change, set or clear).
//
// The notification is made while holding the waiter's own mutex and the sink records the state it was
// told under that mutex, so a waiter that checks `LastState()` (with its other conditions) under its
// mutex and then waits cannot miss a change that comes between the check and the wait.
// The telling of a change takes the waiter's mutex, and a change or a sink added on another thread
// waits for that telling to end. A waiter therefore must not call the port or the event while it
// holds its mutex: it reads `LastState()` instead.
class boost_condvar_trigger_sink : public trigger_sink_t {
public:
    boost_condvar_trigger_sink(boost::shared_ptr<boost::condition_variable> condition,
                               boost::shared_ptr<boost::mutex> waiterMutex, bool notifyAll);

    void OnTrigger(bool state) override;
    // The state the event told last; read it with the waiter's mutex held.
    bool LastState() const { return m_state; }

    // Attach a new sink to the port's completed event, or to a stop event; the event owns it from then
    // on. The sink is told the current state at once, so call these without holding the waiter's
    // mutex. The sink is returned for its `LastState()`.
    static boost::shared_ptr<boost_condvar_trigger_sink> AttachToCompletionPort(
        const boost::shared_ptr<boost::condition_variable>& condition,
        const boost::shared_ptr<boost::mutex>& waiterMutex, const boost::shared_ptr<i_completion_port>& port,
        bool notifyAll);
    // The name the device layers use for AttachToCompletionPort.
    static boost::shared_ptr<boost_condvar_trigger_sink> Create(
        const boost::shared_ptr<boost::condition_variable>& condition,
        const boost::shared_ptr<boost::mutex>& waiterMutex, const boost::shared_ptr<i_completion_port>& port,
        bool notifyAll) {
        return AttachToCompletionPort(condition, waiterMutex, port, notifyAll);
    }
    static boost::shared_ptr<boost_condvar_trigger_sink> AttachToStopEvt(
        const boost::shared_ptr<boost::condition_variable>& condition,
        const boost::shared_ptr<boost::mutex>& waiterMutex, CStopEvt& event, bool notifyAll);

private:
    boost::shared_ptr<boost::condition_variable> m_condition;
    // Left unmarked, as the primitive's own: the waiter's condition mutex, held over a notification only.
    boost::shared_ptr<boost::mutex> m_waiterMutex;
    bool m_notifyAll;
    bool m_state = false;  // guarded by *m_waiterMutex
};

}  // namespace synch
