#include "threads/synch/completion_port.h"

#include <boost/make_shared.hpp>
#include <boost/thread/lock_guard.hpp>

#include "core/exc/exception_info.h"
#include "core/exc/runtime_exc.h"

namespace synch {

bool completion_port_t::IsCompleted() const {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    return m_completed.IsSet();
}

void completion_port_t::SetCompleted() {
    // The event has a lock of its own; its sinks run without the port's.
    m_completed.Set(true);
}

void completion_port_t::SetFailed(const std::exception& e) {
    StoreFailure(exc::ToExcBase(e));
}

void completion_port_t::SetFailed(const std::string& message, const std::exception& e) {
    boost::shared_ptr<exc::exc_base_t> error = exc::ToExcBase(e);
    error->AddTrace(message);
    StoreFailure(std::move(error));
}

void completion_port_t::Fail(const std::string& reason) {
    StoreFailure(boost::make_shared<exc::runtime_exc_t>(reason));
}

void completion_port_t::StoreFailure(boost::shared_ptr<exc::exc_base_t> error) {
    {
        boost::lock_guard<boost::mutex> lock(m_mutex);
        m_error = std::move(error);
    }
    // The sinks see the failure stored, and may ask the port for it.
    m_completed.Set(true);
    m_failed.Set(true);
}

void completion_port_t::RethrowIfFailed() const {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    if (m_error) m_error->Clone()->Throw();
}

boost::shared_ptr<exc::exc_base_t> completion_port_t::GetError() const {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    return m_error;
}

std::string completion_port_t::GetErrorText() const {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    return m_error ? std::string(m_error->what()) : std::string();
}

bool completion_port_t::IsFailed() const {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    return static_cast<bool>(m_error);
}

void completion_port_t::AddCompletedSink(const boost::shared_ptr<trigger_sink_t>& sink) {
    m_completed.AddTriggerSink(sink);
}

void completion_port_t::AddFailedSink(const boost::shared_ptr<trigger_sink_t>& sink) {
    m_failed.AddTriggerSink(sink);
}

std::string completion_port_t::GetErrorMessage() const {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    if (!m_error) return std::string();
    const auto& parts = m_error->GetMessageParts();
    return parts.empty() ? std::string() : parts.front().text;
}

}  // namespace synch
