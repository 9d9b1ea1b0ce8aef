#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <cstdint>
#include <map>

#include "threads/workload/time_ratio_counter.h"

namespace workload {

// One activity's per-thread time ratio counters, keyed by thread id. Start, stop, pause and resume
// act on the calling thread's counter through the calling thread's timer stack, so an inner activity
// pauses the outer one. Any thread may call it; the mutex guards both maps. Start, stop, pause and
// resume find the calling thread's counter in a cache of that thread's own, without the mutex (they
// time every file transfer, from many threads at once); the cache holds while the set's generation
// stays, which every dropping of counters changes.
class CActivityCounter {
public:
    CActivityCounter();
    CActivityCounter(const CActivityCounter&) = delete;
    CActivityCounter& operator=(const CActivityCounter&) = delete;

    void Start();
    void Stop();
    // A negative amount counts as 0.
    void StopWithAmount(int64_t amount);
    void Pause();
    void Resume();
    // Start and stop that nest per thread, without the timer stack: the counter starts at the first
    // start and stops at the stop that brings the depth back to 0; stops in between are checkpoints.
    void NestedStart(uint64_t threadId);
    void NestedStop(uint64_t threadId);

    int GetRatio();
    boost::shared_ptr<CTimeRatioCounter> GetCounter();
    // Mean ratio of the counters owned by `ownerThreadId` (0 when none), within 0..100.
    int GetThreadRatio(uint64_t ownerThreadId) const;
    int GetThreadRatio() const;
    // Mean ratio of all counters.
    int GetAverageRatio() const;
    // The largest busy total (microseconds) and the sum of the amounts since the previous collection.
    void Collect(int64_t& maxBusyUs, uint64_t& amount) const;
    // Drops the counters of that owner and every counter without owner (also from the calling thread's
    // timer stack), and the depth entry of that id.
    void ResetOwner(uint64_t ownerThreadId);
    // Drops the calling thread's counter unless it has an owner, and its depth entry.
    void ForgetThread();
    // Drops every counter whose last stop is more than 120 seconds before `now`.
    void PurgeIdle(const utc_stamp_t& now);

    size_t CounterCount() const;

private:
    boost::shared_ptr<CTimeRatioCounter> GetOrCreate(uint64_t threadId);
    // The calling thread's counter, from the thread's cache or made under the mutex; the reference
    // holds until the thread's next call.
    const boost::shared_ptr<CTimeRatioCounter>& Mine();
    // Under the mutex, after counters were dropped: the threads' cached ones no longer count.
    void NewGeneration();
    int MeanRatio(const boost::optional<uint64_t>& owner) const;

    mutable boost::mutex m_mutex;
    std::map<uint64_t, boost::shared_ptr<CTimeRatioCounter>> m_counters;
    std::map<uint64_t, int32_t> m_depths;
    // Unique in the process (never the value of another set, alive or gone), so that a thread's cache
    // never takes one set's counter for another's.
    std::atomic<uint64_t> m_generation;
};

}  // namespace workload
