#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <exception>
#include <string>

#include "core/exc/exc_base.h"
#include "threads/synch/stop_evt.h"

namespace synch {

// How a piece of work tells others that it has ended, whether it failed and with what. It is also the
// stop signal of the system: a controller calls Fail with a reason and the worker polls IsCompleted
// or attaches a sink.
class i_completion_port {
public:
    virtual ~i_completion_port() = default;

    virtual bool IsCompleted() const = 0;
    virtual void SetCompleted() = 0;
    virtual void SetFailed(const std::exception& e) = 0;
    virtual void SetFailed(const std::string& message, const std::exception& e) = 0;
    virtual void RethrowIfFailed() const = 0;
    virtual boost::shared_ptr<exc::exc_base_t> GetError() const = 0;
    virtual std::string GetErrorText() const = 0;
    virtual bool IsFailed() const = 0;
    virtual void AddCompletedSink(const boost::shared_ptr<trigger_sink_t>& sink) = 0;
    virtual void AddFailedSink(const boost::shared_ptr<trigger_sink_t>& sink) = 0;
    virtual std::string GetErrorMessage() const = 0;
    virtual void Fail(const std::string& reason) = 0;
};

// States: running -> completed (SetCompleted) -> failed (SetFailed/Fail, from running too). A further
// failure replaces the stored one without telling the sinks again; nothing returns to running.
// Shared between threads; the mutex guards the stored failure and the state, and is never held while
// an event is set. Each event is set once, by the first call that reaches its state, and its sinks
// run after the state is stored, without the port's mutex but with their own event's: a sink may ask
// the port (RethrowIfFailed, IsCompleted, ...) and fail or complete it again, and so may whatever it
// sets off (the termination of an I/O context tells tasks that read again through handles of this
// port, or that fail the port themselves, or that make a reader on it and so add a sink to it).
class completion_port_t : public i_completion_port {
public:
    completion_port_t() = default;
    completion_port_t(const completion_port_t&) = delete;
    completion_port_t& operator=(const completion_port_t&) = delete;

    bool IsCompleted() const override;
    void SetCompleted() override;
    // Stores a copy of the exception (an exc::runtime_exc_t made from what() for a foreign one).
    void SetFailed(const std::exception& e) override;
    // The same, with the message added to the stored copy as a trace part.
    void SetFailed(const std::string& message, const std::exception& e) override;
    // Throws a fresh copy of the stored failure as its own type; returns when none is stored.
    void RethrowIfFailed() const override;
    boost::shared_ptr<exc::exc_base_t> GetError() const override;
    // The stored failure's full text, empty when none.
    std::string GetErrorText() const override;
    bool IsFailed() const override;
    void AddCompletedSink(const boost::shared_ptr<trigger_sink_t>& sink) override;
    void AddFailedSink(const boost::shared_ptr<trigger_sink_t>& sink) override;
    // The first message of the stored failure (the reason given to Fail); empty when none is stored.
    std::string GetErrorMessage() const override;
    // The stop request: stores an exc::runtime_exc_t with the reason and completes the port as failed.
    void Fail(const std::string& reason) override;

private:
    void StoreFailure(boost::shared_ptr<exc::exc_base_t> error);

    // Left unmarked, as the primitive's own: held over the port's state only; the events are set after it.
    mutable boost::mutex m_mutex;
    boost::shared_ptr<exc::exc_base_t> m_error;
    bool m_completedOnce = false;  // guarded by m_mutex: the completed event is set, or being set
    bool m_failedOnce = false;     // guarded by m_mutex: the failed event is set, or being set
    CStopEvt m_completed{false};
    CStopEvt m_failed{false};
};

// How ports are held and passed on.
using completion_port_ptr_t = boost::shared_ptr<completion_port_t>;

}  // namespace synch
