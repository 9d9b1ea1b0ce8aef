/*
 * Forwards process-wide workload questions to one counter set per activity and joins the answers.
 * Activities are numbered from 1 but stored from index 0, so set 4 is m_sets[3]. The guard's
 * destructor works on the shared instance, for the thread that destroys it.
 */
#include "threads/workload/workload_counters.h"

#include <algorithm>

#include "logging/log_section.h"
#include "threads/synch/current_thread.h"
#include "threads/workload/cpu_load.h"

namespace workload {

CWorkloadCounters& CWorkloadCounters::Instance() {
    static CWorkloadCounters instance;
    return instance;
}

uint64_t CWorkloadCounters::CurrentThread() {
    return synch::GetCurrentThreadId();
}

void CWorkloadCounters::CollectFileTransfers(int64_t& readMaxBusyUs, uint64_t& bytesRead,
                                             int64_t& writeMaxBusyUs, uint64_t& bytesWritten) const {
    m_sets[3].Collect(readMaxBusyUs, bytesRead);
    m_sets[4].Collect(writeMaxBusyUs, bytesWritten);
}

void CWorkloadCounters::CollectTransfers(int64_t& maxBusy7Us, uint64_t& amount7, int64_t& maxBusy6Us,
                                         uint64_t& amount6) const {
    m_sets[6].Collect(maxBusy7Us, amount7);
    m_sets[5].Collect(maxBusy6Us, amount6);
}

void CWorkloadCounters::ResetOwner(uint64_t ownerThreadId) {
    m_sets[2].ResetOwner(ownerThreadId);
    m_sets[1].ResetOwner(ownerThreadId);
    m_sets[0].ResetOwner(ownerThreadId);
}

void CWorkloadCounters::ForgetCurrentThread() {
    for (const int number : {1, 3, 4, 5, 6, 7})
        m_sets[number - 1].ForgetThread();
}

int CWorkloadCounters::GetProcessingLoad() const {
    const int own = std::max(0, m_sets[1].GetThreadRatio());
    // The load is capped before the cast, which drops the fraction: own 40 and CPU 73.9 give 73.
    const int cpu = static_cast<int>(std::min(GetCpuLoadPercent(), 100.0));
    return std::max(own, cpu);
}

CThreadWorkloadGuard::~CThreadWorkloadGuard() {
    // An exception leaving a destructor would end the process, so a std::exception is logged here
    // instead.
    try {
        CWorkloadCounters::Instance().ForgetCurrentThread();
    } catch (const std::exception& e) {
        logging::default_section.Error("Failed to forget the thread's workload counters.", e);
    }
}

}  // namespace workload
