/*
 * Keeps a flag and tells sinks of its changes in the order they were queued, calling them with the
 * mutex released. m_teller marks the thread whose turn it is: other threads that set the flag or
 * add a sink wait for the turn, while a sink calling back in on the telling thread goes on without
 * waiting, which would otherwise never end.
 */
#include "threads/synch/stop_evt.h"

#include <boost/thread/lock_guard.hpp>

#include "core/exc/runtime_exc.h"

namespace synch {

void CStopEvt::Set(bool state) {
    boost::unique_lock<boost::mutex> lock(m_mutex);
    if (IsTellingHere()) {
        // Made while this thread tells: told after the change being told.
        if (state != m_state) m_changes.push_back(change_t{state, 0, m_sinks.size()});
        // IsSet shows the new state at once, before the sinks hear of it.
        m_state = state;
        return;
    }
    TakeTurn(lock);
    // Declared after lock, so it is destroyed first and ends the turn with the mutex held.
    const turn_end_t turnEnd{*this, lock};
    if (state == m_state) return;
    m_changes.push_back(change_t{state, 0, m_sinks.size()});
    m_state = state;
    TellChanges(lock);
}

bool CStopEvt::IsSet() const {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    return m_state;
}

void CStopEvt::AddTriggerSink(const boost::shared_ptr<trigger_sink_t>& sink) {
    if (!sink) throw exc::runtime_exc_t("CStopEvt: Failed to add trigger sink: no sink given.");
    boost::unique_lock<boost::mutex> lock(m_mutex);
    if (IsTellingHere()) {
        // Added by what a telling on this thread set off: no other thread tells meanwhile, and the
        // changes still queued were made before this sink, which they leave out.
        m_sinks.push_back(sink);
        const bool state = m_state;
        lock.unlock();
        sink->OnTrigger(state);
        return;
    }
    TakeTurn(lock);
    const turn_end_t turnEnd{*this, lock};
    // The range covers the new sink alone: with two sinks present it is 2 to 3, so the others are
    // not told again.
    m_changes.push_back(change_t{m_state, m_sinks.size(), m_sinks.size() + 1});
    m_sinks.push_back(sink);
    TellChanges(lock);
}

bool CStopEvt::IsTellingHere() const {
    return m_teller == std::this_thread::get_id();
}

void CStopEvt::TakeTurn(boost::unique_lock<boost::mutex>& lock) {
    // A default id belongs to no running thread and means the turn is free.
    m_turnEnded.wait(lock, [this] { return m_teller == std::thread::id(); });
    m_teller = std::this_thread::get_id();
}

CStopEvt::turn_end_t::~turn_end_t() {
    // A sink that throws leaves the mutex released; the changes still queued are then dropped.
    if (!lock.owns_lock()) lock.lock();
    evt.m_changes.clear();
    evt.m_teller = std::thread::id();
    evt.m_turnEnded.notify_all();
}

void CStopEvt::TellChanges(boost::unique_lock<boost::mutex>& lock) {
    while (!m_changes.empty()) {
        const change_t change = m_changes.front();
        m_changes.pop_front();
        // Copied because a sink may add another while the mutex is released, which can reallocate
        // m_sinks.
        const std::vector<boost::shared_ptr<trigger_sink_t>> sinks(m_sinks.begin() + change.first,
                                                                   m_sinks.begin() + change.end);
        lock.unlock();
        for (const auto& sink : sinks)
            sink->OnTrigger(change.state);
        lock.lock();
    }
}

}  // namespace synch
