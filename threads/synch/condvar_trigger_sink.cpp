/*
 * Turns an event's trigger into a wake-up of threads that wait on a condition variable. The attach
 * functions build a sink over the waiter's own condition and mutex and register it; OnTrigger then
 * stores the state under that mutex and notifies.
 */
#include "threads/synch/condvar_trigger_sink.h"

#include <boost/make_shared.hpp>
#include <boost/thread/lock_guard.hpp>

#include "core/exc/runtime_exc.h"

namespace synch {

boost_condvar_trigger_sink::boost_condvar_trigger_sink(boost::shared_ptr<boost::condition_variable> condition,
                                                       boost::shared_ptr<boost::mutex> waiterMutex,
                                                       bool notifyAll)
    : m_condition(std::move(condition)), m_waiterMutex(std::move(waiterMutex)), m_notifyAll(notifyAll) {
    // Tests the members, as the parameters have been moved from.
    if (!m_condition || !m_waiterMutex)
        throw exc::runtime_exc_t(
            "boost_condvar_trigger_sink: Failed to create sink: no condition variable or no mutex given.");
}

void boost_condvar_trigger_sink::OnTrigger(bool state) {
    // Without the waiter's mutex, the change could fall between a waiter's check of the state and
    // its sleep, and the wake-up would be lost. A thread that already holds this mutex must not
    // set off the trigger.
    boost::lock_guard<boost::mutex> lock(*m_waiterMutex);
    m_state = state;
    if (m_notifyAll)
        m_condition->notify_all();
    else
        m_condition->notify_one();
}

boost::shared_ptr<boost_condvar_trigger_sink> boost_condvar_trigger_sink::AttachToCompletionPort(
    const boost::shared_ptr<boost::condition_variable>& condition,
    const boost::shared_ptr<boost::mutex>& waiterMutex, const boost::shared_ptr<i_completion_port>& port,
    bool notifyAll) {
    if (!port)
        throw exc::runtime_exc_t("boost_condvar_trigger_sink: Failed to attach sink: no completion port.");
    auto sink = boost::make_shared<boost_condvar_trigger_sink>(condition, waiterMutex, notifyAll);
    // Adding a sink reports the current state at once through OnTrigger, so a port completed
    // earlier is seen too, and the caller must not hold waiterMutex here.
    port->AddCompletedSink(sink);
    return sink;
}

boost::shared_ptr<boost_condvar_trigger_sink> boost_condvar_trigger_sink::AttachToStopEvt(
    const boost::shared_ptr<boost::condition_variable>& condition,
    const boost::shared_ptr<boost::mutex>& waiterMutex, CStopEvt& event, bool notifyAll) {
    auto sink = boost::make_shared<boost_condvar_trigger_sink>(condition, waiterMutex, notifyAll);
    event.AddTriggerSink(sink);
    return sink;
}

}  // namespace synch
