/*
 * Keeps a time ratio counter per thread for one activity and answers questions about single
 * threads, owners or the whole set. Start, Stop, Pause and Resume get the calling thread's counter
 * from Mine and hand it to that thread's timer stack; the nested pair works on the counter
 * directly and tracks depth in a second map. Mine avoids the mutex by a thread-local cache whose
 * entries are valid for one generation. Whatever drops counters must therefore call NewGeneration
 * before it releases the mutex.
 */
#include "threads/workload/activity_counter.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <boost/thread/lock_guard.hpp>

#include "threads/synch/current_thread.h"
#include "threads/synch/thread_context.h"

namespace workload {

namespace {

using lock_t = boost::lock_guard<boost::mutex>;

constexpr int kIdleLimitSeconds = 120;

// Starts at 1 because 0 marks a cache slot that was never filled and so must not match a set.
std::atomic<uint64_t> g_nextGeneration{1};

// A thread's counters of the sets it timed lately, each under the generation it was found in.
struct cached_counter_t {
    uint64_t generation = 0;
    boost::shared_ptr<CTimeRatioCounter> counter;
};
constexpr size_t kCachedSets = 8;  // more than the process's sets
// A slot shares ownership, so a dropped counter lives on until the slot is overwritten or the
// thread ends.
thread_local cached_counter_t t_cached[kCachedSets];
thread_local size_t t_nextSlot = 0;

synch::CThreadContext& Context() {
    return synch::CThreadContext::Current();
}

}  // namespace

CActivityCounter::CActivityCounter() : m_generation(g_nextGeneration++) {}

void CActivityCounter::NewGeneration() {
    m_generation = g_nextGeneration++;
}

const boost::shared_ptr<CTimeRatioCounter>& CActivityCounter::Mine() {
    const uint64_t generation = m_generation.load();
    for (const cached_counter_t& cached : t_cached)
        if (cached.generation == generation) return cached.counter;
    boost::shared_ptr<CTimeRatioCounter> counter;
    uint64_t found = 0;
    {
        lock_t lock(m_mutex);
        counter = GetOrCreate(synch::GetCurrentThreadId());
        // Read while the mutex is still held, so it belongs to the map the counter was found in.
        // Read after the release, it could already be the number given by a drop in between, and
        // the dropped counter would pass as current.
        found = m_generation.load();
    }
    // Slots are filled in turn: the ninth miss of a thread overwrites its first slot.
    cached_counter_t& slot = t_cached[t_nextSlot++ % kCachedSets];
    slot.counter = std::move(counter);
    slot.generation = found;
    return slot.counter;
}

// The caller holds the mutex. A new counter takes its owner from the calling thread's context,
// even when `threadId` names another thread.
boost::shared_ptr<CTimeRatioCounter> CActivityCounter::GetOrCreate(uint64_t threadId) {
    auto it = m_counters.find(threadId);
    if (it != m_counters.end()) return it->second;
    // Made before the entry so that a failure leaves no entry without a counter.
    auto counter =
        boost::make_shared<CTimeRatioCounter>(synch::CThreadContext::GetCurrent()->GetWorkloadOwner());
    m_counters.emplace(threadId, counter);
    return counter;
}

void CActivityCounter::Start() {
    Context().PushTimer(Mine());
}

void CActivityCounter::Stop() {
    StopWithAmount(0);
}

void CActivityCounter::StopWithAmount(int64_t amount) {
    // Taken before the counter is looked up, so that a wait for the mutex is not counted as
    // activity.
    const utc_stamp_t stamp = UtcSecondNow();
    Context().PopTimer(Mine(), stamp, amount > 0 ? static_cast<uint64_t>(amount) : 0);
}

void CActivityCounter::Pause() {
    Context().PauseTimerIfTop(Mine());
}

void CActivityCounter::Resume() {
    Context().ResumeTimerIfTop(Mine());
}

void CActivityCounter::NestedStart(uint64_t threadId) {
    lock_t lock(m_mutex);
    const auto it = m_depths.find(threadId);
    // The depth is raised only after the start, so an exception here leaves it unchanged.
    if (it == m_depths.end() || it->second == 0) GetOrCreate(threadId)->Start();
    ++m_depths[threadId];
}

void CActivityCounter::NestedStop(uint64_t threadId) {
    const utc_stamp_t stamp = UtcSecondNow();
    lock_t lock(m_mutex);
    const auto it = m_depths.find(threadId);
    // Two starts give depth 2; the first stop leaves 1 and makes a checkpoint, the second reaches
    // 0 and stops the counter. A stop without an entry comes to -1 and takes the stopping branch
    // as well.
    const int32_t depth = (it == m_depths.end() ? 0 : it->second) - 1;
    if (depth > 0) {
        it->second = depth;
        GetOrCreate(threadId)->Checkpoint(stamp);
        return;
    }
    if (it != m_depths.end()) m_depths.erase(it);
    GetOrCreate(threadId)->Stop(stamp, 0);
}

int CActivityCounter::GetRatio() {
    lock_t lock(m_mutex);
    // A thread without a counter gets one here, so asking for the ratio can add an entry.
    return GetOrCreate(synch::GetCurrentThreadId())->GetRatio();
}

boost::shared_ptr<CTimeRatioCounter> CActivityCounter::GetCounter() {
    lock_t lock(m_mutex);
    return GetOrCreate(synch::GetCurrentThreadId());
}

int CActivityCounter::MeanRatio(const boost::optional<uint64_t>& owner) const {
    int64_t sum = 0;
    int64_t count = 0;
    for (const auto& [id, counter] : m_counters) {
        // A counter without owner differs from any given owner and is left out; without a given
        // owner all are counted.
        if (owner && counter->GetOwner() != owner) continue;
        sum += counter->GetRatio();
        ++count;
    }
    if (count == 0) return 0;
    // The division drops the fraction: ratios of 40, 60 and 81 give 181 / 3 = 60.
    return static_cast<int>(std::clamp<int64_t>(sum / count, 0, 100));
}

int CActivityCounter::GetThreadRatio(uint64_t ownerThreadId) const {
    lock_t lock(m_mutex);
    return MeanRatio(ownerThreadId);
}

int CActivityCounter::GetThreadRatio() const {
    return GetThreadRatio(synch::GetCurrentThreadId());
}

int CActivityCounter::GetAverageRatio() const {
    lock_t lock(m_mutex);
    return MeanRatio(boost::none);
}

void CActivityCounter::Collect(int64_t& maxBusyUs, uint64_t& amount) const {
    maxBusyUs = 0;
    amount = 0;
    lock_t lock(m_mutex);
    for (const auto& [id, counter] : m_counters) {
        int64_t busy = 0;
        uint64_t moved = 0;
        // Takes the totals out of the counter, so although this method is const, the next
        // collection starts afresh. Threads busy for 3 and 5 seconds that moved 10 and 20 give 5
        // seconds and 30.
        counter->TakeTotals(busy, moved);
        maxBusyUs = std::max(maxBusyUs, busy);
        amount += moved;
    }
}

void CActivityCounter::ResetOwner(uint64_t ownerThreadId) {
    lock_t lock(m_mutex);
    synch::CThreadContext& context = Context();
    for (auto it = m_counters.begin(); it != m_counters.end();) {
        const auto& owner = it->second->GetOwner();
        if (!owner || *owner == ownerThreadId) {
            // Comes before the erase, which invalidates the iterator that still gives access to
            // the counter.
            context.RemoveTimer(it->second);
            it = m_counters.erase(it);
        } else {
            ++it;
        }
    }
    m_depths.erase(ownerThreadId);
    NewGeneration();
}

void CActivityCounter::ForgetThread() {
    const uint64_t self = synch::GetCurrentThreadId();
    lock_t lock(m_mutex);
    const auto it = m_counters.find(self);
    // A counter with an owner stays after its thread is gone, so it still counts in the owner's
    // mean.
    if (it != m_counters.end() && !it->second->GetOwner()) m_counters.erase(it);
    m_depths.erase(self);
    NewGeneration();
}

void CActivityCounter::PurgeIdle(const utc_stamp_t& now) {
    lock_t lock(m_mutex);
    for (auto it = m_counters.begin(); it != m_counters.end();) {
        if (it->second->IsIdle(now, kIdleLimitSeconds))
            it = m_counters.erase(it);
        else
            ++it;
    }
    // Changes even when nothing was idle; the cost is one lookup under the mutex for a thread's
    // next call.
    NewGeneration();
}

size_t CActivityCounter::CounterCount() const {
    lock_t lock(m_mutex);
    return m_counters.size();
}

}  // namespace workload
