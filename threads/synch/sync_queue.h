#pragma once

#include <boost/chrono/system_clocks.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <concepts>
#include <cstdint>
#include <deque>
#include <exception>
#include <optional>
#include <utility>

#include "core/exc/exc_base.h"
#include "core/exc/exception_info.h"
#include "core/exc/runtime_exc.h"
#include "threads/synch/stop_evt.h"

namespace synch {

// A bounded blocking queue that owns its items while they are in it (move-only items are fine). Puts
// wait for room; takes wait for an item until a deadline on the monotonic clock. Stop lets the items
// in it be taken but refuses new ones; Cancel hands every item back and makes puts throw the reason.
// Three events mirror the size for observers: empty, full and not empty; each changes only when what
// it names changes.
//
// Two takes: Take hands out the item put in last (last in, first out), TakeFront the oldest.
//
// Any number of threads put and take at once; the mutex guards everything, and the events are set
// under it (their sinks run under it and must not call back into the queue).
template <class T>
class TSyncQueue {
public:
    using clock_t = boost::chrono::steady_clock;
    using time_point_t = clock_t::time_point;

    explicit TSyncQueue(uint64_t capacity) : m_capacity(capacity) {
        // No item could ever go in: every put would wait for good.
        if (capacity == 0)
            throw exc::runtime_exc_t("TSyncQueue: Failed to create the queue: its capacity is 0.");
    }
    ~TSyncQueue() {
        try {
            Cancel(exc::runtime_exc_t("Synchronization queue was cancelled"));
        } catch (const std::exception&) {
            // Only the lock can fail here; the items go with the queue all the same.
        }
    }
    TSyncQueue(const TSyncQueue&) = delete;
    TSyncQueue& operator=(const TSyncQueue&) = delete;

    // Appends the item, waiting while the queue is full. A cancelled queue throws its reason with its
    // own type, a stopped one "Synchronization queue was stopped"; the item is then left with the
    // caller.
    void Put(T&& item) { PutImpl(std::move(item)); }
    void Put(const T& item) requires std::copy_constructible<T> { PutImpl(item); }
    void Push(T&& item) { Put(std::move(item)); }
    void Push(const T& item) requires std::copy_constructible<T> { Put(item); }

    // The item put in last; nothing when the queue is cancelled, stopped and empty, or still empty at
    // the deadline.
    std::optional<T> Take(time_point_t deadline) { return TakeImpl(deadline, false); }
    // The oldest item, under the same rules.
    std::optional<T> TakeFront(time_point_t deadline) { return TakeImpl(deadline, true); }
    std::optional<T> Pop(time_point_t deadline) { return TakeFront(deadline); }

    // Puts fail from now on; the items in the queue can still be taken, and then takes return at once.
    void Stop() {
        const boost::lock_guard<boost::mutex> lock(m_mutex);
        m_stopped = true;
        m_notEmpty.notify_all();
        m_notFull.notify_all();
    }

    // Stores the reason (the first one only), wakes every waiter and hands back the items, oldest
    // first. A queue cancelled before gives nothing.
    std::deque<T> Cancel(const std::exception& reason) {
        const boost::lock_guard<boost::mutex> lock(m_mutex);
        if (m_reason) return {};
        m_reason = exc::ToExcBase(reason);
        m_emptyEvent.Set(true);
        m_fullEvent.Set(false);
        m_notEmptyEvent.Set(false);
        m_notEmpty.notify_all();
        m_notFull.notify_all();
        std::deque<T> items = std::move(m_items);
        m_items.clear();
        return items;
    }

    size_t Size() const {
        const boost::lock_guard<boost::mutex> lock(m_mutex);
        return m_items.size();
    }
    uint64_t GetCapacity() const { return m_capacity; }

    CStopEvt& GetEmptyEvent() { return m_emptyEvent; }
    CStopEvt& GetFullEvent() { return m_fullEvent; }
    CStopEvt& GetNotEmptyEvent() { return m_notEmptyEvent; }

private:
    template <class Item>
    void PutImpl(Item&& item) {
        boost::unique_lock<boost::mutex> lock(m_mutex);
        for (;;) {
            if (m_reason) m_reason->Throw();
            if (m_stopped) throw exc::runtime_exc_t("Synchronization queue was stopped");
            if (m_items.size() < m_capacity) {
                m_items.push_back(std::forward<Item>(item));
                m_notEmpty.notify_one();
                if (m_items.size() == 1) {
                    m_emptyEvent.Set(false);
                    m_notEmptyEvent.Set(true);
                }
                if (m_items.size() >= m_capacity) m_fullEvent.Set(true);
                return;
            }
            m_notFull.wait(lock);
        }
    }

    std::optional<T> TakeImpl(time_point_t deadline, bool front) {
        boost::unique_lock<boost::mutex> lock(m_mutex);
        for (;;) {
            if (m_reason) return std::nullopt;
            if (!m_items.empty()) {
                std::optional<T> item;
                if (front) {
                    item.emplace(std::move(m_items.front()));
                    m_items.pop_front();
                } else {
                    item.emplace(std::move(m_items.back()));
                    m_items.pop_back();
                }
                m_notFull.notify_one();
                if (m_items.empty()) {
                    m_emptyEvent.Set(true);
                    m_notEmptyEvent.Set(false);
                }
                if (m_items.size() + 1 == m_capacity) m_fullEvent.Set(false);
                return item;
            }
            if (m_stopped) return std::nullopt;
            // A deadline already passed (a look without waiting) is answered without the wait, which
            // would still cost a system call.
            if (clock_t::now() >= deadline) return std::nullopt;
            // Timed out: an item that came meanwhile is still taken above; an empty queue gives nothing.
            if (m_notEmpty.wait_until(lock, deadline) == boost::cv_status::timeout && m_items.empty())
                return std::nullopt;
        }
    }

    // Left unmarked, as the primitive's own: held over the queue's items, and let go by its waits.
    mutable boost::mutex m_mutex;
    boost::condition_variable m_notEmpty;
    boost::condition_variable m_notFull;
    CStopEvt m_emptyEvent{true};
    CStopEvt m_fullEvent{false};
    CStopEvt m_notEmptyEvent{false};
    boost::shared_ptr<exc::exc_base_t> m_reason;
    bool m_stopped = false;
    const uint64_t m_capacity;
    std::deque<T> m_items;
};

}  // namespace synch
