#pragma once

#include <boost/chrono/system_clocks.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <cstdint>
#include <deque>

#include "core/exc/exc_base.h"
#include "io/message/message.h"
#include "threads/synch/stop_evt.h"
#include "threads/synch/trigger_sink.h"

namespace io::message {

// The receiving side of a message queue.
class IMessageInQueue {
public:
    virtual ~IMessageInQueue() = default;
    // The oldest message, waiting up to 21 days; empty when the queue is cancelled meanwhile.
    virtual boost::shared_ptr<IMessage> Pop() = 0;
    // The same within timeoutMs (0: no wait); empty when the time passes or the queue is cancelled.
    virtual boost::shared_ptr<IMessage> Pop(uint32_t timeoutMs) = 0;
    // The sink is told at once whether messages are waiting, then on every change.
    virtual void AddTriggerSink(const boost::shared_ptr<synch::trigger_sink_t>& sink) = 0;
    virtual void Cancel() = 0;
};

// The sending side of a message queue.
class IMessageOutQueue {
public:
    virtual ~IMessageOutQueue() = default;
    virtual void Push(boost::shared_ptr<IMessage> message) = 0;
    // Returns true whenever it returns.
    virtual bool TryPush(boost::shared_ptr<IMessage> message) = 0;
    // The sending side is always ready: the sink is told true at once and not kept.
    virtual void AddTriggerSink(const boost::shared_ptr<synch::trigger_sink_t>& sink) = 0;
};

namespace queue_detail {
// The two sides name their sink operation alike; these give each side's its own name below.
class in_side_t : public IMessageInQueue {
public:
    void AddTriggerSink(const boost::shared_ptr<synch::trigger_sink_t>& sink) final {
        AddInTriggerSink(sink);
    }
    virtual void AddInTriggerSink(const boost::shared_ptr<synch::trigger_sink_t>& sink) = 0;
};
class out_side_t : public IMessageOutQueue {
public:
    void AddTriggerSink(const boost::shared_ptr<synch::trigger_sink_t>& sink) final {
        AddOutTriggerSink(sink);
    }
    virtual void AddOutTriggerSink(const boost::shared_ptr<synch::trigger_sink_t>& sink) = 0;
};
}  // namespace queue_detail

// Both sides of one queue.
class IMessageQueue : public queue_detail::in_side_t, public queue_detail::out_side_t {};

// How a queue's pops tell time and wait: the monotonic clock unless a test hands a queue a clock of
// its own, so that time-outs and the 21-day bound are driven without anyone waiting. A clock must end
// a wait when the condition is notified, as the real one does: a pop that misses the notification of
// a push would leave that message waiting while it sleeps.
class IMessageQueueClock {
public:
    using time_point_t = boost::chrono::steady_clock::time_point;
    virtual ~IMessageQueueClock() = default;
    // Called with the queue lock held.
    virtual time_point_t Now() = 0;
    // Waits on the condition, releasing the lock meanwhile, until it is notified or the deadline
    // passes (cv_status::timeout). May throw the thread library's interruption.
    virtual boost::cv_status WaitUntil(boost::condition_variable& condition,
                                       boost::unique_lock<boost::mutex>& lock, time_point_t deadline) = 0;
};

// An unbounded first-in, first-out queue of shared message handles between threads, cancelled at
// most once; later pushes throw the cancel reason and pops return at once with nothing.
//
// Any thread. m_mutex guards the items and the reason; the available event is set under it, and
// so tells its sinks under it (queue lock, then the sink), so a sink must not call back into the
// queue. Messages leave the queue's ownership outside the lock.
class CSyncMessageQueue : public IMessageQueue {
public:
    // clock: nullptr for the monotonic clock.
    static boost::shared_ptr<CSyncMessageQueue> Create(
        const boost::shared_ptr<IMessageQueueClock>& clock = nullptr);
    explicit CSyncMessageQueue(const boost::shared_ptr<IMessageQueueClock>& clock = nullptr);
    ~CSyncMessageQueue() override;
    CSyncMessageQueue(const CSyncMessageQueue&) = delete;
    CSyncMessageQueue& operator=(const CSyncMessageQueue&) = delete;

    boost::shared_ptr<IMessage> Pop() override;
    boost::shared_ptr<IMessage> Pop(uint32_t timeoutMs) override;
    void Cancel() override;
    void Push(boost::shared_ptr<IMessage> message) override;
    bool TryPush(boost::shared_ptr<IMessage> message) override;
    void AddInTriggerSink(const boost::shared_ptr<synch::trigger_sink_t>& sink) override;
    void AddOutTriggerSink(const boost::shared_ptr<synch::trigger_sink_t>& sink) override;

private:
    static constexpr uint32_t kLongestWaitMs = 1814400000;  // 21 days

    boost::shared_ptr<IMessage> Pop(uint32_t timeoutMs, bool wait);
    void CancelWith(const char* reason);

    const boost::shared_ptr<IMessageQueueClock> m_clock;
    boost::mutex m_mutex;
    boost::condition_variable m_notEmpty;
    synch::CStopEvt m_available;                        // set while messages wait; under m_mutex
    boost::shared_ptr<exc::exc_base_t> m_cancelReason;  // guarded by m_mutex
    std::deque<boost::shared_ptr<IMessage>> m_items;    // guarded by m_mutex, oldest first
    uint32_t m_waiters = 0;                             // pops in a wait; guarded by m_mutex
};

}  // namespace io::message
