#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <cstdint>
#include <map>

#include "threads/workload/time_ratio_counter.h"

namespace workload {

// One activity's per-thread time ratio counters, keyed by thread id. Start, stop, pause and resume
// act on the calling thread's counter through the calling thread's timer stack, so an inner activity
// pauses the outer one. Any thread may call it; the mutex guards both maps for every operation.
class CActivityCounter {
public:
    CActivityCounter() = default;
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
    int MeanRatio(const boost::optional<uint64_t>& owner) const;

    mutable boost::mutex m_mutex;
    std::map<uint64_t, boost::shared_ptr<CTimeRatioCounter>> m_counters;
    std::map<uint64_t, int32_t> m_depths;
};

}  // namespace workload
