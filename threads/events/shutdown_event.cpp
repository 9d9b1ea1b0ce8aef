#include "threads/events/shutdown_event.h"

#include <boost/make_shared.hpp>
#include <boost/thread/lock_guard.hpp>

#include "core/exc/runtime_exc.h"

namespace posix {

namespace {

// Marks the failures that a Signal hands to the ports subscribed before it.
constexpr int kShutdownTraceEvent = 4;

}  // namespace

CShutdownEvent::CShutdownEvent() : CShutdownEvent("Operation is terminated.") {}

CShutdownEvent::CShutdownEvent(const std::string& reason)
    : m_reason(reason), m_waitable(boost::make_shared<CPosixWaitableManualEvent>(false)) {}

void CShutdownEvent::Subscribe(const boost::shared_ptr<synch::i_completion_port>& port) {
    if (!port) throw exc::runtime_exc_t("CShutdownEvent: Failed to subscribe: no completion port given.");
    std::string reason;
    bool signalled = false;
    {
        boost::lock_guard<boost::mutex> lock(m_mutex);
        m_subscribers[port.get()] = port;
        signalled = m_signalled.load();
        if (signalled) reason = m_reason;
    }
    // Failed outside the mutex, as Signal does: what the failure sets off on this thread may call
    // back into the event (a job that ends on it unsubscribes its port).
    if (signalled) port->SetFailed(exc::runtime_exc_t(reason));
}

void CShutdownEvent::Unsubscribe(const boost::shared_ptr<synch::i_completion_port>& port) {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    m_subscribers.erase(port.get());
}

void CShutdownEvent::Signal(const std::string& reason) {
    subscribers_t told;
    std::string text;
    {
        boost::lock_guard<boost::mutex> lock(m_mutex);
        m_reason = reason;
        m_signalled.store(true);  // sequentially consistent: seen before any port is told
        told = m_subscribers;
        text = m_reason;
        m_waitable->Set(true);
    }
    exc::runtime_exc_t failure(text);
    failure.GetTraceData().AddEvent(kShutdownTraceEvent);
    for (const auto& [address, port] : told)
        port->SetFailed(failure);
}

void CShutdownEvent::Signal() {
    Signal(GetReason());
}

void CShutdownEvent::Reset() {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    m_signalled.store(false);
}

std::string CShutdownEvent::GetReason() const {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    return m_reason;
}

CShutdownEvent& GetApplicationShutdownEvent() {
    static CShutdownEvent event("Application is shutting down.");
    return event;
}

CShutdownEvent& GetJobTerminationEvent() {
    static CShutdownEvent event("Job is being terminated.");
    return event;
}

void InitShutdownEvents() {
    GetApplicationShutdownEvent();
    GetJobTerminationEvent();
}

void Subscribe(CShutdownEvent* event, const boost::shared_ptr<synch::i_completion_port>& port) {
    if (event != nullptr) event->Subscribe(port);
}

void Unsubscribe(CShutdownEvent* event, const boost::shared_ptr<synch::i_completion_port>& port) {
    if (event != nullptr) event->Unsubscribe(port);
}

}  // namespace posix
