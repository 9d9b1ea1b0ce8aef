#include "threads/synch/thread_context.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>
#include <map>

#include "threads/synch/current_thread.h"

namespace synch {

namespace {

// Dropped when the thread ends; a child context keeps its parent alive beyond that.
thread_local boost::shared_ptr<CThreadContext> t_current;

}  // namespace

boost::shared_ptr<CThreadContext> CThreadContext::GetCurrent() {
    Current();
    return t_current;
}

CThreadContext& CThreadContext::Current() {
    if (!t_current) t_current = boost::make_shared<CThreadContext>();
    return *t_current;
}

boost::shared_ptr<CThreadContext> CThreadContext::GetCurrentFromTable() {
    // Left unmarked, as the primitive's own: held over one look-up or insertion of the table only.
    static boost::mutex mutex;
    static std::map<uint64_t, boost::shared_ptr<CThreadContext>> table;
    boost::lock_guard<boost::mutex> lock(mutex);
    auto& entry = table[GetCurrentThreadId()];
    if (!entry) entry = boost::make_shared<CThreadContext>();
    return entry;
}

bool CThreadContext::IsRestricted() const {
    for (const CThreadContext* context = this; context; context = context->m_parent.get()) {
        if (context->m_restricted) return true;
        if (!context->m_inheritRestriction) return false;
    }
    return false;
}

bool CThreadContext::IsUnrestricted() const {
    const CThreadContext* context = this;
    while (!context->m_unrestricted && context->m_inheritUnrestricted && context->m_parent)
        context = context->m_parent.get();
    return context->m_unrestricted;
}

boost::optional<uint64_t> CThreadContext::GetWorkloadOwner() const {
    // Up the creators one context at a time, each under its own lock alone: a chain of threads each
    // made by the one before (the file readers made by the tasks their predecessors told) may be long.
    for (const CThreadContext* context = this; context != nullptr; context = context->m_parent.get()) {
        boost::lock_guard<boost::recursive_mutex> lock(context->m_mutex);
        if (context->m_workloadOwner) return context->m_workloadOwner;
    }
    return boost::none;
}

void CThreadContext::SetWorkloadOwner(uint64_t threadId) {
    boost::lock_guard<boost::recursive_mutex> lock(m_mutex);
    m_workloadOwner = threadId;
}

void CThreadContext::ClearWorkloadOwner() {
    boost::lock_guard<boost::recursive_mutex> lock(m_mutex);
    m_workloadOwner = boost::none;
}

void CThreadContext::PushTimer(const boost::shared_ptr<workload::CTimeRatioCounter>& counter) {
    if (!m_timers.empty()) m_timers.front()->Pause();
    counter->Start();
    m_timers.push_front(counter);
}

void CThreadContext::PopTimer(const boost::shared_ptr<workload::CTimeRatioCounter>& counter,
                              const workload::utc_stamp_t& stop, uint64_t amount) {
    if (!m_timers.empty()) {
        if (m_timers.front() == counter) {
            m_timers.pop_front();
            if (!m_timers.empty()) m_timers.front()->Resume();
        } else {
            const auto it = std::find(m_timers.begin(), m_timers.end(), counter);
            if (it != m_timers.end()) m_timers.erase(it);
        }
    }
    counter->Stop(stop, amount);
}

void CThreadContext::PauseTimerIfTop(const boost::shared_ptr<workload::CTimeRatioCounter>& counter) {
    if (!m_timers.empty() && m_timers.front() == counter) counter->Pause();
}

void CThreadContext::ResumeTimerIfTop(const boost::shared_ptr<workload::CTimeRatioCounter>& counter) {
    if (!m_timers.empty() && m_timers.front() == counter) counter->Resume();
}

void CThreadContext::RemoveTimer(const boost::shared_ptr<workload::CTimeRatioCounter>& counter) {
    m_timers.erase(std::remove(m_timers.begin(), m_timers.end(), counter), m_timers.end());
}

}  // namespace synch
