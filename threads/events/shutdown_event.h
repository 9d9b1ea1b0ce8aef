#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <map>
#include <string>

#include "threads/events/waitable_manual_event.h"
#include "threads/synch/completion_port.h"

namespace posix {

// Tells running work that the process, or the current job, is ending. Work subscribes its
// completion port; Signal fails every subscribed port with the event's reason (and the trace
// event 4), and a port subscribed while the event is signalled is failed at once (without it).
// Code that cannot wait on a port tests IsSignalled or polls the waitable event's descriptor.
//
// Any thread may call it. m_mutex guards the reason and the subscribers and serialises the
// writers of the flag; IsSignalled reads the flag without it. Subscribers are told by Signal and
// Subscribe outside the mutex, so what a port's SetFailed sets off may call back into the event.
class CShutdownEvent {
public:
    // The reason "Operation is terminated.".
    CShutdownEvent();
    explicit CShutdownEvent(const std::string& reason);
    CShutdownEvent(const CShutdownEvent&) = delete;
    CShutdownEvent& operator=(const CShutdownEvent&) = delete;

    // Registers the port once (the event holds it until Unsubscribe) and fails it at once when the
    // event is signalled. Throws exc::runtime_exc_t for an empty pointer, and what the port's
    // SetFailed throws (the port stays registered then).
    void Subscribe(const boost::shared_ptr<synch::i_completion_port>& port);
    // Removes the port when it is registered; any other port, or an empty pointer, changes nothing.
    void Unsubscribe(const boost::shared_ptr<synch::i_completion_port>& port);

    // Stores the reason, sets the flag and the waitable event, and fails every subscribed port,
    // in ascending order of address, with the reason and the trace event 4. Signalled again, it
    // fails them again. A port whose SetFailed throws ends the round: the exception leaves
    // Signal and the later ports are not told.
    void Signal(const std::string& reason);
    // The same with the stored reason.
    void Signal();
    // Clears the flag only: the waitable event stays set, the reason and the subscribers stay.
    void Reset();

    std::string GetReason() const;
    bool IsSignalled() const { return m_signalled.load(std::memory_order_seq_cst); }
    boost::shared_ptr<CPosixWaitableManualEvent> GetWaitableEvent() const { return m_waitable; }

private:
    using subscribers_t =
        std::map<const synch::i_completion_port*, boost::shared_ptr<synch::i_completion_port>>;

    mutable boost::mutex m_mutex;
    std::atomic<bool> m_signalled{false};
    std::string m_reason;  // guarded by m_mutex
    const boost::shared_ptr<CPosixWaitableManualEvent> m_waitable;
    subscribers_t m_subscribers;  // guarded by m_mutex
};

// The process-wide events, made on first use (any thread) and destroyed at exit without telling
// their subscribers: "Application is shutting down." and "Job is being terminated.".
CShutdownEvent& GetApplicationShutdownEvent();
CShutdownEvent& GetJobTerminationEvent();
// Makes both now, so that no later first use has to.
void InitShutdownEvents();

// The member operations on an event that may be absent: a null event does nothing.
void Subscribe(CShutdownEvent* event, const boost::shared_ptr<synch::i_completion_port>& port);
void Unsubscribe(CShutdownEvent* event, const boost::shared_ptr<synch::i_completion_port>& port);

}  // namespace posix
