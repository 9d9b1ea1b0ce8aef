#include "io/message/sync_message_queue.h"

#include <boost/chrono.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/lock_types.hpp>

#include "core/exc/exception_info.h"
#include "core/exc/runtime_exc.h"
#include "threads/synch/long_wait.h"

namespace io::message {

namespace {

using queue_lock_t = boost::unique_lock<boost::mutex>;

class steady_queue_clock_t : public IMessageQueueClock {
public:
    time_point_t Now() override { return boost::chrono::steady_clock::now(); }
    boost::cv_status WaitUntil(boost::condition_variable& condition, queue_lock_t& lock,
                               time_point_t deadline) override {
        return condition.wait_until(lock, deadline);
    }
};

}  // namespace

boost::shared_ptr<CSyncMessageQueue> CSyncMessageQueue::Create(
    const boost::shared_ptr<IMessageQueueClock>& clock) {
    return boost::make_shared<CSyncMessageQueue>(clock);
}

CSyncMessageQueue::CSyncMessageQueue(const boost::shared_ptr<IMessageQueueClock>& clock)
    : m_clock(clock ? clock : boost::make_shared<steady_queue_clock_t>()) {}

CSyncMessageQueue::~CSyncMessageQueue() {
    try {
        CancelWith("Synchronization queue was cancelled");
    } catch (...) {
        // A failing lock leaves nothing to release but the members themselves.
    }
}

boost::shared_ptr<IMessage> CSyncMessageQueue::Pop() {
    return Pop(static_cast<uint32_t>(synch::LongWaitMs(static_cast<int32_t>(kLongestWaitMs))), true);
}

boost::shared_ptr<IMessage> CSyncMessageQueue::Pop(uint32_t timeoutMs) {
    return Pop(timeoutMs, timeoutMs != 0);
}

boost::shared_ptr<IMessage> CSyncMessageQueue::Pop(uint32_t timeoutMs, bool wait) {
    queue_lock_t lock(m_mutex);
    if (!wait && m_items.empty()) return {};
    const auto deadline = m_clock->Now() + boost::chrono::milliseconds(timeoutMs);
    while (!m_cancelReason) {
        if (m_items.empty()) {
            boost::cv_status status = boost::cv_status::no_timeout;
            ++m_waiters;
            try {
                status = m_clock->WaitUntil(m_notEmpty, lock, deadline);
                --m_waiters;
            } catch (...) {
                --m_waiters;
                // An interruption may arrive together with the notification of a push that chose
                // this waiter; pass it on so that the message does not wait for the next push.
                if (!m_items.empty()) m_notEmpty.notify_one();
                throw;
            }
            if (status == boost::cv_status::timeout && (m_cancelReason || m_items.empty())) return {};
            continue;
        }
        boost::shared_ptr<IMessage> message = std::move(m_items.front());
        m_items.pop_front();
        if (m_items.empty()) m_available.Set(false);
        return message;
    }
    return {};
}

void CSyncMessageQueue::Push(boost::shared_ptr<IMessage> message) {
    queue_lock_t lock(m_mutex);
    if (m_cancelReason) m_cancelReason->Throw();
    m_items.push_back(std::move(message));
    // Nobody waits most of the time under load; a notification then only costs.
    if (m_waiters != 0) m_notEmpty.notify_one();
    if (m_items.size() == 1) m_available.Set(true);
}

bool CSyncMessageQueue::TryPush(boost::shared_ptr<IMessage> message) {
    Push(std::move(message));
    return true;
}

void CSyncMessageQueue::AddInTriggerSink(const boost::shared_ptr<synch::trigger_sink_t>& sink) {
    m_available.AddTriggerSink(sink);
}

void CSyncMessageQueue::AddOutTriggerSink(const boost::shared_ptr<synch::trigger_sink_t>& sink) {
    sink->OnTrigger(true);
}

void CSyncMessageQueue::Cancel() {
    CancelWith("Message queue synchronization was cancelled");
}

void CSyncMessageQueue::CancelWith(const char* reason) {
    const boost::shared_ptr<exc::exc_base_t> cancel = exc::ToExcBase(exc::runtime_exc_t(reason));
    std::deque<boost::shared_ptr<IMessage>> released;
    {
        queue_lock_t lock(m_mutex);
        if (m_cancelReason) return;
        m_cancelReason = cancel;
        m_available.Set(false);
        m_notEmpty.notify_all();
        released.swap(m_items);
    }
}

}  // namespace io::message
