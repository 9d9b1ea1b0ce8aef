#pragma once

#include <pthread.h>

#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "threads/events/manual_reset_event.h"
#include "threads/synch/worker_thread.h"

namespace synch::watchdog {

// One watched operation.
struct SWatchdogOperationInfo {
    std::string name;
    int32_t timeout = 0;  // seconds
    int64_t start = 0;    // monotonic clock, nanoseconds, at registration
    pthread_t thread{};   // the thread that registered it
};

// A process-level watchdog for calls that may hang: an operation is registered with a timeout before
// it starts and removed when it ends; a worker thread ("Watchdog") looks at the operations every 10
// seconds, and when one has run longer than its timeout it logs every watched operation and sends
// SIGABRT to the thread that registered the expired one, which ends the process.
//
// Any thread registers and removes; the worker checks under the same mutex, which guards the last id
// and the map. The owner destroys it (the destructor stops and joins the worker).
class CWatchdogThread {
public:
    static boost::shared_ptr<CWatchdogThread> Create();
    ~CWatchdogThread();
    CWatchdogThread(const CWatchdogThread&) = delete;
    CWatchdogThread& operator=(const CWatchdogThread&) = delete;

    // Registers an operation started now on the calling thread; ids count up from 1 and are not
    // reused while an operation holds them.
    uint32_t AddOperation(const std::string& name, int timeoutSeconds);
    // Forgets an operation; an unknown id is ignored.
    void RemoveOperation(uint32_t id);

    // The names of the operations registered now, in id order.
    std::vector<std::string> GetOperationNames();

    // What an expired operation sets off, after the report: by default SIGABRT to its thread,
    // which ends the process. Tests install an action that records the operation instead;
    // nullptr puts the default back. Returns the action replaced. Called on the worker thread
    // with the watchdog's mutex held, so it must not register or remove operations.
    using expiry_action_t = void (*)(const SWatchdogOperationInfo& operation);
    static expiry_action_t SetExpiryAction(expiry_action_t action) noexcept;

private:
    CWatchdogThread();
    void Run();
    void CheckAll();
    // Caller holds the mutex.
    void Check(const SWatchdogOperationInfo& operation);

    boost::shared_ptr<thread_t> m_thread;
    boost::shared_ptr<posix::posix_manual_reset_event_t> m_stop;
    boost::mutex m_mutex;
    uint32_t m_lastId = 0;
    std::map<uint32_t, boost::shared_ptr<SWatchdogOperationInfo>> m_operations;
};

}  // namespace synch::watchdog
