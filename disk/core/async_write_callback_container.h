#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <functional>
#include <list>
#include <vector>

#include "disk/core/async_write_callback.h"
#include "threads/events/manual_reset_event.h"

namespace disklib::async {

// One completion task per asynchronous write in flight. Finished tasks are recycled, so a steady
// stream of writes needs as many tasks as it has writes in flight; their failures come out, joined
// into one failure, on the owner's next ProcessCompleted.
//
// The owner serialises its calls (one thread at a time); no lock of its own. The tasks reach the
// container only through their done events and the shared any-finished flag. An owner that must not
// hold its lock while it waits takes the events under it (GetActiveEvents) and waits for them without
// (WaitForEvents), which touches nothing of the container but the wait function.
class CAsyncWriteCallbackContainer {
public:
    // Waits for one of the events up to timeoutMs; the index of a set one, or -1 (with *timedOut set
    // when the time ran out). posix::WaitForMultipleEvents unless a test gives another.
    using wait_function_t = std::function<int(
        const std::vector<posix::posix_manual_reset_event_t::ptr_t>& events, int timeoutMs, bool* timedOut)>;
    static constexpr int kWaitSliceMs = 10000;

    explicit CAsyncWriteCallbackContainer(wait_function_t wait = {});

    // The task to hand to one asynchronous write of buffer: a finished one reset, or a new one.
    CAsyncWriteCallback::ptr_t GetCallback(const buffers::CAnyBufferHolder::ptr_t& buffer);
    bool HasFinishedRequests() const { return m_anyFinished->load(); }
    // Moves finished tasks to the free list; their failures, one per line, as one
    // exc::runtime_exc_t. One atomic load when nothing finished since the last run.
    void ProcessCompleted();
    // The same whatever the flag says, for an owner that saw writes' done events set: a write's
    // telling raises the flag only once its event is set, and may not have done so yet.
    void ProcessCompletedAfterWait();
    // Until every write ended, warning on "stg" each time a slice of the wait runs out; failures
    // inside "CAsyncWriteCallbackContainer::WaitForAllRequestsCompletion failed".
    void WaitForAllRequestsCompletion();
    void WaitAll();
    // The done events of the writes in flight now.
    std::vector<posix::posix_manual_reset_event_t::ptr_t> GetActiveEvents() const;
    // Until every one of the events is set, warning as WaitForAllRequestsCompletion does; failures
    // inside "CAsyncWriteCallbackContainer::WaitForEvents failed". Any thread.
    void WaitForEvents(std::vector<posix::posix_manual_reset_event_t::ptr_t> events) const;

    size_t GetActiveCount() const { return m_active.size(); }
    size_t GetFreeCount() const { return m_free.size(); }
    // How many tasks the container has made in all.
    size_t GetCreatedCount() const { return m_created; }

private:
    // One wait for any of the events, at most a slice long; false (with the warning) when the slice ran
    // out.
    bool WaitSlice(const std::vector<posix::posix_manual_reset_event_t::ptr_t>& events) const;

    std::list<CAsyncWriteCallback::ptr_t> m_active;
    std::list<CAsyncWriteCallback::ptr_t> m_free;
    boost::shared_ptr<std::atomic<bool>> m_anyFinished;
    wait_function_t m_wait;
    size_t m_created = 0;
};

}  // namespace disklib::async
