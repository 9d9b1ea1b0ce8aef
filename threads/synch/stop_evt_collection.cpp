/*
 * Maps thread ids to shared stop events in one table behind one mutex, and fills it for a worker
 * for as long as a scope object lives. The creating thread stores its event first and hands its
 * own id to the new thread; the scope object there copies that entry under the new thread's id and
 * erases it at the end. The copy is taken once, so an event the parent stores later does not reach
 * the child.
 */
#include "threads/synch/stop_evt_collection.h"

#include <boost/make_shared.hpp>
#include <boost/thread/lock_guard.hpp>

#include "logging/log_section.h"
#include "threads/synch/current_thread.h"

namespace synch {

boost::shared_ptr<CStopEvtCollection> CStopEvtCollection::Instance() {
    // A function-local static is created exactly once even when threads race for the first use.
    static const boost::shared_ptr<CStopEvtCollection> instance = boost::make_shared<CStopEvtCollection>();
    return instance;
}

void CStopEvtCollection::SetCurrentThreadStopEvt(const boost::shared_ptr<CStopEvt>& evt) {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    m_entries[GetCurrentThreadId()] = evt;
}

boost::shared_ptr<CStopEvt> CStopEvtCollection::GetCurrentThreadStopEvt() const {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    const auto it = m_entries.find(GetCurrentThreadId());
    // The returned pointer is copied before the lock is released, so the event outlives an entry
    // erased right after.
    return it == m_entries.end() ? boost::shared_ptr<CStopEvt>() : it->second;
}

void CStopEvtCollection::RegisterCurrentThread(uint64_t parentThreadId) {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    const auto parent = m_entries.find(parentThreadId);
    // Returning here also leaves in place an entry the calling thread already had.
    if (parent == m_entries.end()) return;
    const boost::shared_ptr<CStopEvt> evt = parent->second;
    m_entries[GetCurrentThreadId()] = evt;
}

void CStopEvtCollection::UnregisterCurrentThread() {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    // Erasing an absent key does nothing, so a registration whose parent had no entry ends the
    // same way.
    m_entries.erase(GetCurrentThreadId());
}

}  // namespace synch

CStopEvtThreadRegistration::CStopEvtThreadRegistration(uint64_t parentThreadId)
    : m_collection(synch::CStopEvtCollection::Instance()) {
    m_collection->RegisterCurrentThread(parentThreadId);
}

CStopEvtThreadRegistration::~CStopEvtThreadRegistration() {
    // An exception leaving a destructor would end the process, and taking the lock can throw.
    try {
        m_collection->UnregisterCurrentThread();
    } catch (const std::exception& e) {
        logging::default_section.Error("At ~CStopEvtThreadRegistration.", e);
    }
}
