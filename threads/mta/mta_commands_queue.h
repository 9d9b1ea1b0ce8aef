#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <cstdint>
#include <list>

#include "threads/events/manual_reset_event.h"
#include "threads/mta/mta_awake_evt.h"
#include "threads/mta/mta_invoke_ctx.h"

namespace synch {

// The bounded first-in first-out list of an apartment's submitted contexts. Submitters push from any
// thread; the apartment's worker pops. The mutex guards the list and the changes of the count and
// the flag (both atomics, because IsFull and the termination test read them without it). Lock order:
// this mutex before the awake event's and before a context's.
class CMtaCommandsQueue {
public:
    // 2^58 - 1: in effect unbounded.
    static constexpr uint64_t kDefaultMaxElements = (uint64_t{1} << 58) - 1;

    explicit CMtaCommandsQueue(const boost::shared_ptr<CMtaAwakeEvt>& awake);
    // A maximum of 0 is refused.
    CMtaCommandsQueue(const boost::shared_ptr<CMtaAwakeEvt>& awake, uint64_t maxElements);
    ~CMtaCommandsQueue();
    CMtaCommandsQueue(const CMtaCommandsQueue&) = delete;
    CMtaCommandsQueue& operator=(const CMtaCommandsQueue&) = delete;

    // Appends the context and wakes the worker; false when the queue is full. On a terminated queue
    // the context is completed at once with "Command is terminated." (and true is returned), since
    // nothing will ever run it.
    bool TryPush(const boost::shared_ptr<CMtaInvokeCtx>& context);
    // The same, waiting for room as long as the queue is full (looking again every 20 minutes at the
    // latest, and giving up when the queue is terminated).
    void Push(const boost::shared_ptr<CMtaInvokeCtx>& context);
    // The oldest context, or an empty pointer when there is none.
    boost::shared_ptr<CMtaInvokeCtx> Pop();
    // Completes every queued context with "Command is terminated." and every later one as it comes.
    void Terminate();
    bool IsFull() const { return m_count.load() >= m_maxElements; }
    bool IsTerminated() const { return m_terminated.load(); }

private:
    boost::recursive_mutex m_mutex;
    boost::shared_ptr<CMtaAwakeEvt> m_awake;
    std::list<boost::shared_ptr<CMtaInvokeCtx>> m_contexts;
    std::atomic<uint64_t> m_count{0};
    std::atomic<bool> m_terminated{false};
    const uint64_t m_maxElements;
    posix::posix_manual_reset_event_t m_notFull{true};
};

}  // namespace synch
