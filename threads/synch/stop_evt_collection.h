#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <cstdint>
#include <map>

#include "threads/synch/stop_evt.h"

namespace synch {

// Process-wide record of the stop event each thread is to watch, keyed by thread id. Worker threads
// take over the entry of the thread that created them for the length of their run.
// Any thread may call it; the map is read and changed only under the mutex.
class CStopEvtCollection {
public:
    static boost::shared_ptr<CStopEvtCollection> Instance();

    void SetCurrentThreadStopEvt(const boost::shared_ptr<CStopEvt>& evt);
    // The calling thread's event, or an empty pointer.
    boost::shared_ptr<CStopEvt> GetCurrentThreadStopEvt() const;
    // Shares the parent's entry with the calling thread; nothing changes when the parent has none.
    void RegisterCurrentThread(uint64_t parentThreadId);
    void UnregisterCurrentThread();

private:
    // Left unmarked, as the primitive's own: held over one look-up or change of the table only.
    mutable boost::mutex m_mutex;
    std::map<uint64_t, boost::shared_ptr<CStopEvt>> m_entries;
};

}  // namespace synch

// Shares the creating thread's stop event with the current thread for the lifetime of the scope;
// keeps the registry alive as long as it exists.
class CStopEvtThreadRegistration {
public:
    explicit CStopEvtThreadRegistration(uint64_t parentThreadId);
    ~CStopEvtThreadRegistration();
    CStopEvtThreadRegistration(const CStopEvtThreadRegistration&) = delete;
    CStopEvtThreadRegistration& operator=(const CStopEvtThreadRegistration&) = delete;

private:
    boost::shared_ptr<synch::CStopEvtCollection> m_collection;
};
