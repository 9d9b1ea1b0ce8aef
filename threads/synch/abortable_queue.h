#pragma once

#include <boost/chrono/duration.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>
#include <chrono>
#include <cstddef>
#include <list>

#include "threads/synch/completion_port.h"
#include "threads/synch/condvar_trigger_sink.h"

namespace synch {

// The writing side of a queue.
template <class Ptr>
class queue_sender_t {
public:
    virtual ~queue_sender_t() = default;
    virtual void Push(const Ptr& item) = 0;
};

// What every abortable queue shares: the mutex and condition that its waiters use, and the completion
// port whose completed event wakes them (through a sink attached for the port's whole life). Waits are
// taken in steps of at most 10 seconds and the state is checked again after each.
//
// Lock order: the port's locks come before m_mutex (its sink takes m_mutex), so the port is never
// called with m_mutex held; waiters read the sink's LastState instead and release m_mutex to ask the
// port for its failure.
class CAbortableQueueBase {
protected:
    static constexpr boost::chrono::seconds kWaitStep{10};

    explicit CAbortableQueueBase(const boost::shared_ptr<i_completion_port>& port);
    ~CAbortableQueueBase() = default;

    // With m_mutex held: whether the port has completed (failed ports are completed too).
    bool IsPortCompleted() const { return m_sink->LastState(); }
    // Throws the port's stored failure, if any; m_mutex is released meanwhile and held again on return.
    void RethrowPortFailure(boost::unique_lock<boost::mutex>& lock) const;
    // "Queue is not empty after waiting."
    [[noreturn]] static void ThrowNotEmpty();
    [[noreturn]] static void ThrowZeroCapacity();

    // Left unmarked, as the primitive's own: held over the queue's items, and let go by its waits.
    boost::shared_ptr<boost::mutex> m_mutex;
    boost::shared_ptr<boost::condition_variable> m_condition;
    boost::shared_ptr<i_completion_port> m_port;
    boost::shared_ptr<boost_condvar_trigger_sink> m_sink;
};

// A bounded first-in, first-out queue between threads whose transfer ends through a completion port:
// a pusher waits while the queue is full, a taker while it is empty; once the port completes the
// taker drains what is queued and then sees the end (or the port's failure), and a failed port makes
// every push throw its failure. Any thread; m_mutex guards m_items.
template <class T, class Ptr = boost::shared_ptr<T>>
class abortable_queue_t : public queue_sender_t<Ptr>, public CAbortableQueueBase {
public:
    // capacity: the most items held; 0 is refused.
    abortable_queue_t(const boost::shared_ptr<i_completion_port>& port, size_t capacity)
        : CAbortableQueueBase(port), m_capacity(capacity) {
        if (capacity == 0) ThrowZeroCapacity();
    }

    // Waits for room; a completed port does not end the wait, a failed one throws its failure.
    void Push(const Ptr& item) override {
        boost::unique_lock<boost::mutex> lock(*m_mutex);
        for (;;) {
            if (IsPortCompleted()) RethrowPortFailure(lock);
            if (m_items.size() < m_capacity) break;
            m_condition->wait_for(lock, kWaitStep);
        }
        m_items.push_back(item);
        m_condition->notify_all();
    }

    // The first item, waiting until one comes. Once the port has completed and nothing is queued: the
    // port's failure is thrown, or false is returned (the end of the transfer).
    bool Pop(Ptr& item) {
        boost::unique_lock<boost::mutex> lock(*m_mutex);
        for (;;) {
            if (!m_items.empty()) {
                item = m_items.front();
                m_items.pop_front();
                m_condition->notify_all();  // a pusher may have room now
                return true;
            }
            if (IsPortCompleted()) {
                RethrowPortFailure(lock);
                if (m_items.empty()) return false;
                continue;
            }
            m_condition->wait_for(lock, kWaitStep);
        }
    }

    // Returns once every item has been taken. Throws the port's failure, or "Queue is not empty after
    // waiting." when limit passes first (monotonic clock).
    void WaitUntilEmpty(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        boost::unique_lock<boost::mutex> lock(*m_mutex);
        while (!m_items.empty()) {
            if (IsPortCompleted()) {
                RethrowPortFailure(lock);
                if (m_items.empty()) break;
            }
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) ThrowNotEmpty();
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
            m_condition->wait_for(
                lock, std::min<boost::chrono::milliseconds>(kWaitStep, boost::chrono::milliseconds(left)));
        }
    }

    size_t Size() const {
        boost::unique_lock<boost::mutex> lock(*m_mutex);
        return m_items.size();
    }

private:
    size_t m_capacity;
    std::list<Ptr> m_items;
};

}  // namespace synch
