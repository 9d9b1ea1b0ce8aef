#include "threads/synch/completion_port.h"

#include <boost/make_shared.hpp>
#include <boost/thread/lock_guard.hpp>
#include <utility>

#include "core/exc/exception_info.h"
#include "core/exc/runtime_exc.h"

namespace synch {

bool completion_port_t::IsCompleted() const {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    return m_completedOnce;
}

void completion_port_t::SetCompleted() {
    {
        boost::lock_guard<boost::mutex> lock(m_mutex);
        if (std::exchange(m_completedOnce, true)) return;
    }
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
    bool tellCompleted = false;
    bool tellFailed = false;
    {
        boost::lock_guard<boost::mutex> lock(m_mutex);
        m_error = std::move(error);
        tellCompleted = !std::exchange(m_completedOnce, true);
        tellFailed = !std::exchange(m_failedOnce, true);
    }
    // The sinks see the failure stored, and may ask the port for it. Only the first failure sets the
    // events: a later one, also from a sink of the first on its own thread (whose event's mutex is
    // held), replaces the stored failure and returns.
    if (tellCompleted) {
        try {
            m_completed.Set(true);
        } catch (...) {
            // A completed sink that throws ends the storing before the failed event is set; the next
            // failure sets it then.
            if (tellFailed) {
                boost::lock_guard<boost::mutex> lock(m_mutex);
                m_failedOnce = false;
            }
            throw;
        }
    }
    if (tellFailed) m_failed.Set(true);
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
