#pragma once

#include <atomic>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <cstdint>
#include <deque>

#include "threads/workload/time_ratio_counter.h"

namespace synch {

// What a thread inherits from the thread that created it: the restricted mode, the unrestricted mark,
// the workload owner, and its own stack of running workload timers. Contexts form a tree along the
// creators.
//
// Threads: the flags are atomic and read by descendants' threads; the workload owner is guarded by the
// recursive mutex (a lookup locks one context at a time, from child to parent); the timer stack belongs to
// the owning thread alone and has no lock. The parent is set once, on the owning thread, before it
// runs anything else.
class CThreadContext {
public:
    using timer_stack_t = std::deque<boost::shared_ptr<workload::CTimeRatioCounter>>;

    // The calling thread's context, made on its first use (a root: no parent).
    static boost::shared_ptr<CThreadContext> GetCurrent();
    // The same without a new reference, for what the thread does with its own context now (the
    // workload timers of every file transfer); valid while the thread runs.
    static CThreadContext& Current();
    // The same from a process-wide table keyed by thread id, independent of GetCurrent; entries stay
    // for the life of the process.
    static boost::shared_ptr<CThreadContext> GetCurrentFromTable();

    CThreadContext() = default;
    CThreadContext(const CThreadContext&) = delete;
    CThreadContext& operator=(const CThreadContext&) = delete;

    void SetParent(const boost::shared_ptr<CThreadContext>& parent) { m_parent = parent; }
    const boost::shared_ptr<CThreadContext>& GetParent() const { return m_parent; }

    // True when this context, or an ancestor reached while inheritance is on, is restricted.
    bool IsRestricted() const;
    void SetRestricted() { m_restricted = true; }
    void StopRestrictionInheritance() { m_inheritRestriction = false; }

    // The mark that lets a thread reach paths beyond the registered ones when the process runs in
    // restricted mode. Both marks are off in a new context, so a thread is unrestricted only when
    // it, or an ancestor it inherits from, was marked: a thread nobody marked stays restricted.
    // With the inherit mark on, an unmarked context answers with its parent's answer; a root, or a
    // context that does not inherit, answers with its own mark.
    bool IsUnrestricted() const;
    void SetUnrestricted(bool unrestricted) { m_unrestricted = unrestricted; }
    void SetInheritUnrestricted(bool inherit) { m_inheritUnrestricted = inherit; }

    // This context's owner, else the nearest ancestor's.
    boost::optional<uint64_t> GetWorkloadOwner() const;
    void SetWorkloadOwner(uint64_t threadId);
    void ClearWorkloadOwner();

    // Timer stack, calling thread's own context only. The front is the counter that runs now.
    void PushTimer(const boost::shared_ptr<workload::CTimeRatioCounter>& counter);
    void PopTimer(const boost::shared_ptr<workload::CTimeRatioCounter>& counter,
                  const workload::utc_stamp_t& stop, uint64_t amount);
    void PauseTimerIfTop(const boost::shared_ptr<workload::CTimeRatioCounter>& counter);
    void ResumeTimerIfTop(const boost::shared_ptr<workload::CTimeRatioCounter>& counter);
    void RemoveTimer(const boost::shared_ptr<workload::CTimeRatioCounter>& counter);
    timer_stack_t& GetTimerStack() { return m_timers; }

private:
    boost::shared_ptr<CThreadContext> m_parent;
    std::atomic<bool> m_restricted{false};
    std::atomic<bool> m_inheritRestriction{true};
    std::atomic<bool> m_unrestricted{false};
    std::atomic<bool> m_inheritUnrestricted{false};
    // Left unmarked, as the primitive's own: held over the context's own fields only.
    mutable boost::recursive_mutex m_mutex;
    boost::optional<uint64_t> m_workloadOwner;  // guarded by m_mutex
    timer_stack_t m_timers;
};

}  // namespace synch
