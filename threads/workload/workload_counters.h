#pragma once

#include <cstdint>

#include "threads/workload/activity_counter.h"

namespace workload {

// How busy the process's threads are with seven activities: 1 to 3 without amounts, 4 file reads and
// 5 file writes (bytes), 6 and 7 transfers (amounts). One object per process; each set guards itself.
class CWorkloadCounters {
public:
    static CWorkloadCounters& Instance();

    CWorkloadCounters() = default;
    CWorkloadCounters(const CWorkloadCounters&) = delete;
    CWorkloadCounters& operator=(const CWorkloadCounters&) = delete;

    // Around each read() and write(); the amount is the call's result (-1 counts as 0).
    void StartFileRead() { m_sets[3].Start(); }
    void StopFileRead(int64_t bytes) { m_sets[3].StopWithAmount(bytes); }
    void StartFileWrite() { m_sets[4].Start(); }
    void StopFileWrite(int64_t bytes) { m_sets[4].StopWithAmount(bytes); }

    void StartActivity1() { m_sets[0].Start(); }
    void StopActivity1() { m_sets[0].Stop(); }
    void NestedStartActivity1() { NestedStartActivity1(CurrentThread()); }
    void NestedStartActivity1(uint64_t threadId) { m_sets[0].NestedStart(threadId); }
    void NestedStopActivity1() { NestedStopActivity1(CurrentThread()); }
    void NestedStopActivity1(uint64_t threadId) { m_sets[0].NestedStop(threadId); }
    void PauseActivity1() { m_sets[0].Pause(); }
    void ResumeActivity1() { m_sets[0].Resume(); }
    void StartActivity2() { m_sets[1].Start(); }
    void StopActivity2() { m_sets[1].Stop(); }
    void PauseActivity2() { m_sets[1].Pause(); }
    void ResumeActivity2() { m_sets[1].Resume(); }
    void StartActivity3() { m_sets[2].Start(); }
    void StopActivity3() { m_sets[2].Stop(); }
    void PauseActivity3() { m_sets[2].Pause(); }
    void ResumeActivity3() { m_sets[2].Resume(); }
    void StartTransfer6() { m_sets[5].Start(); }
    void StopTransfer6(int64_t amount) { m_sets[5].StopWithAmount(amount); }
    void StartTransfer7() { m_sets[6].Start(); }
    void StopTransfer7(int64_t amount) { m_sets[6].StopWithAmount(amount); }

    int GetThreadRatio1() const { return m_sets[0].GetThreadRatio(); }
    int GetThreadRatio1(uint64_t owner) const { return m_sets[0].GetThreadRatio(owner); }
    int GetThreadRatio2() const { return m_sets[1].GetThreadRatio(); }
    int GetThreadRatio3() const { return m_sets[2].GetThreadRatio(); }
    int GetThreadRatio3(uint64_t owner) const { return m_sets[2].GetThreadRatio(owner); }
    int GetAverageRatio1() const { return m_sets[0].GetAverageRatio(); }
    int GetAverageRatio3() const { return m_sets[2].GetAverageRatio(); }

    void CollectFileTransfers(int64_t& readMaxBusyUs, uint64_t& bytesRead, int64_t& writeMaxBusyUs,
                              uint64_t& bytesWritten) const;
    // Set 7 first, then set 6.
    void CollectTransfers(int64_t& maxBusy7Us, uint64_t& amount7, int64_t& maxBusy6Us,
                          uint64_t& amount6) const;
    // Sets 3, 2 and 1, in this order.
    void ResetOwner(uint64_t ownerThreadId);
    // Sets 1, 3, 4, 5, 6 and 7 (set 2 keeps the thread's counter).
    void ForgetCurrentThread();
    // The larger of the calling thread's ratio in set 2 and the machine's CPU load, at most 100.
    int GetProcessingLoad() const;

    // Set 1..7.
    CActivityCounter& Set(int number) { return m_sets[number - 1]; }

private:
    static uint64_t CurrentThread();

    CActivityCounter m_sets[7];
};

// Made by the worker thread body around the user's function: its end makes the counters forget the
// thread.
class CThreadWorkloadGuard {
public:
    CThreadWorkloadGuard() = default;
    ~CThreadWorkloadGuard();
    CThreadWorkloadGuard(const CThreadWorkloadGuard&) = delete;
    CThreadWorkloadGuard& operator=(const CThreadWorkloadGuard&) = delete;
};

}  // namespace workload
