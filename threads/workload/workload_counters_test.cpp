#include "threads/workload/workload_counters.h"

#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <thread>
#include <vector>

#include "threads/synch/current_thread.h"
#include "threads/synch/thread_context.h"

namespace {

using workload::CWorkloadCounters;

// Runs each job on its own plain thread, the threads alive at the same time (thread ids are reused
// once a thread is joined, and the counters are keyed by them). A job's thread context names the
// given workload owner, or none.
struct Job {
    boost::optional<uint64_t> owner;
    std::function<void()> fn;
};

void RunTogether(const std::vector<Job>& jobs) {
    std::latch allDone(static_cast<std::ptrdiff_t>(jobs.size()));
    std::vector<std::thread> threads;
    for (const auto& job : jobs)
        threads.emplace_back([&job, &allDone] {
            if (job.owner) synch::CThreadContext::GetCurrent()->SetWorkloadOwner(*job.owner);
            job.fn();
            allDone.arrive_and_wait();
        });
    for (auto& t : threads)
        t.join();
}

TEST(WorkloadCounters, ReadBytesEnterAtTheThreadsNextRead) {
    CWorkloadCounters counters;
    int64_t readBusy = 0, writeBusy = 0;
    uint64_t read = 0, written = 0;
    counters.StartFileRead();
    counters.StopFileRead(4096);
    counters.CollectFileTransfers(readBusy, read, writeBusy, written);
    EXPECT_EQ(read, 0u);  // not yet accounted

    counters.StartFileRead();
    counters.StopFileRead(0);  // end of file
    counters.StartFileRead();
    counters.StopFileRead(-1);  // a failed read counts 0
    counters.StartFileRead();
    counters.CollectFileTransfers(readBusy, read, writeBusy, written);
    EXPECT_EQ(read, 4096u);
    EXPECT_EQ(written, 0u);
    counters.StopFileRead(0);
}

// A thread finds its counter without the set's lock once it has one; when another thread drops the
// counters (or a set of counters goes and another takes its place), the thread's next timing goes
// into a counter of the set's again, not into the dropped one.
TEST(WorkloadCounters, TimingsGoOnInTheSetAfterAnotherThreadDroppedTheCounters) {
    CWorkloadCounters counters;
    int64_t readBusy = 0, writeBusy = 0;
    uint64_t read = 0, written = 0;
    counters.StartFileRead();
    counters.StopFileRead(100);
    ASSERT_EQ(counters.Set(4).CounterCount(), 1u);
    std::thread([&] { counters.Set(4).ResetOwner(12345); }).join();
    EXPECT_EQ(counters.Set(4).CounterCount(), 0u);
    counters.StartFileRead();
    counters.StopFileRead(200);
    counters.StartFileRead();  // accounts the read before
    EXPECT_EQ(counters.Set(4).CounterCount(), 1u);
    counters.CollectFileTransfers(readBusy, read, writeBusy, written);
    EXPECT_EQ(read, 200u);
    counters.StopFileRead(0);

    // Another set in the place of the first one: nothing of the first one's counters is taken.
    for (int round = 0; round < 2; ++round) {
        CWorkloadCounters fresh;
        fresh.StartFileRead();
        fresh.StopFileRead(300);
        fresh.StartFileRead();
        EXPECT_EQ(fresh.Set(4).CounterCount(), 1u);
        fresh.CollectFileTransfers(readBusy, read, writeBusy, written);
        EXPECT_EQ(read, 300u);
        fresh.StopFileRead(0);
    }
}

TEST(WorkloadCounters, CollectOnEmptyOrCollectedSetsGivesZero) {
    CWorkloadCounters counters;
    int64_t busy7 = -1, busy6 = -1;
    uint64_t amount7 = 1, amount6 = 1;
    counters.CollectTransfers(busy7, amount7, busy6, amount6);
    EXPECT_EQ(busy7, 0);
    EXPECT_EQ(amount7, 0u);
    EXPECT_EQ(busy6, 0);
    EXPECT_EQ(amount6, 0u);

    counters.StartTransfer7();
    counters.StopTransfer7(100);
    counters.StartTransfer7();
    counters.StopTransfer7(0);
    counters.CollectTransfers(busy7, amount7, busy6, amount6);
    EXPECT_EQ(amount7, 100u);
    counters.CollectTransfers(busy7, amount7, busy6, amount6);
    EXPECT_EQ(busy7, 0);
    EXPECT_EQ(amount7, 0u);
}

// Gives the calling thread's counter in set 1 a busy ratio of `percent`.
void MakeRatio(CWorkloadCounters& counters, int percent) {
    const auto counter = counters.Set(1).GetCounter();
    const int64_t t0 = 1'700'000'000'000'000;
    counter->StartAt(t0);
    counter->StopAt(workload::UtcSecondNow(), 0, t0 + percent);
    counter->StartAt(t0 + 100);
}

TEST(WorkloadCounters, ThreadRatioCountsOnlyThatOwnersCounters) {
    CWorkloadCounters counters;
    RunTogether({{boost::none, [&] { MakeRatio(counters, 100); }},
                 {uint64_t{777}, [&] { MakeRatio(counters, 50); }},
                 {uint64_t{777}, [&] { MakeRatio(counters, 20); }}});
    EXPECT_EQ(counters.GetThreadRatio1(777), 35);
    EXPECT_EQ(counters.GetThreadRatio1(778), 0);  // owns nothing
    EXPECT_EQ(counters.GetAverageRatio1(), 56);   // (100 + 50 + 20) / 3
}

TEST(WorkloadCounters, ResetOwnerKeepsOnlyOtherOwnersCounters) {
    CWorkloadCounters counters;
    auto start = [&] { counters.StartActivity3(); };
    RunTogether({{boost::none, start}, {uint64_t{1}, start}, {uint64_t{2}, start}});
    ASSERT_EQ(counters.Set(3).CounterCount(), 3u);
    counters.ResetOwner(1);
    EXPECT_EQ(counters.Set(3).CounterCount(), 1u);  // owner 2's counter stays
}

TEST(WorkloadCounters, ThreadEndForgetsAllButSetTwoAndOwnedCounters) {
    CWorkloadCounters counters;
    auto useAll = [&] {
        counters.StartActivity1();
        counters.StopActivity1();
        counters.StartActivity2();
        counters.StopActivity2();
        counters.StartActivity3();
        counters.StopActivity3();
        counters.StartFileRead();
        counters.StopFileRead(1);
        counters.StartFileWrite();
        counters.StopFileWrite(1);
        counters.StartTransfer6();
        counters.StopTransfer6(1);
        counters.StartTransfer7();
        counters.StopTransfer7(1);
        counters.ForgetCurrentThread();
    };
    // The unowned thread's counters go with it (but in set 2); the owned thread's stay for the owner.
    RunTogether({{boost::none, useAll}, {uint64_t{5}, useAll}});
    for (int set = 1; set <= 7; ++set)
        EXPECT_EQ(counters.Set(set).CounterCount(), set == 2 ? 2u : 1u) << set;
}

TEST(WorkloadCounters, NestedStartAndStop) {
    CWorkloadCounters counters;
    const uint64_t self = synch::GetCurrentThreadId();
    auto counter = counters.Set(1).GetCounter();
    counters.NestedStartActivity1(self);
    counters.NestedStartActivity1(self);
    EXPECT_EQ(counter->GetState(), workload::CTimeRatioCounter::stateRunning);
    counters.NestedStopActivity1(self);  // a checkpoint
    EXPECT_EQ(counter->GetState(), workload::CTimeRatioCounter::stateRunning);
    counters.NestedStopActivity1(self);
    EXPECT_EQ(counter->GetState(), workload::CTimeRatioCounter::stateStopped);

    // A stop without a start stops and leaves no depth: the next start starts again.
    counters.NestedStopActivity1(self);
    counters.NestedStartActivity1(self);
    EXPECT_EQ(counter->GetState(), workload::CTimeRatioCounter::stateRunning);
    counters.NestedStopActivity1(self);
    EXPECT_EQ(counter->GetState(), workload::CTimeRatioCounter::stateStopped);
}

TEST(WorkloadCounters, InnerActivityPausesTheOuterOne) {
    CWorkloadCounters counters;
    counters.StartActivity1();
    auto outer = counters.Set(1).GetCounter();
    counters.StartFileRead();
    EXPECT_EQ(outer->GetState(), workload::CTimeRatioCounter::stateStopped);
    counters.StopFileRead(10);
    EXPECT_EQ(outer->GetState(), workload::CTimeRatioCounter::stateRunning);
    counters.StopActivity1();
}

TEST(WorkloadCounters, ProcessingLoadIsAPercentage) {
    CWorkloadCounters counters;
    const int load = counters.GetProcessingLoad();
    EXPECT_GE(load, 0);
    EXPECT_LE(load, 100);
}

// A collector on another thread reads the totals while the owning thread pauses and resumes the
// same counter through its timer stack (run under ThreadSanitizer to see a race).
TEST(WorkloadCounters, CollectorAndOwnerDoNotRace) {
    CWorkloadCounters counters;
    std::atomic<bool> stop{false};
    std::thread owner([&] {
        for (int i = 0; i < 2000; ++i) {
            counters.StartFileRead();
            counters.StartActivity1();  // pauses the read counter under set 1's mutex
            counters.StopActivity1();   // resumes it
            counters.StopFileRead(1);
        }
        stop = true;
    });
    int64_t readBusy = 0, writeBusy = 0;
    uint64_t read = 0, written = 0, total = 0;
    while (!stop) {
        counters.CollectFileTransfers(readBusy, read, writeBusy, written);
        total += read;
    }
    owner.join();
    counters.CollectFileTransfers(readBusy, read, writeBusy, written);
    EXPECT_LE(total + read, 2000u);
}

}  // namespace
