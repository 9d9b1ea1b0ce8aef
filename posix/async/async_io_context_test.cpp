#include "posix/async/async_io_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <boost/thread/exceptions.hpp>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/exc/errno_exc.h"
#include "core/exc/runtime_exc.h"
#include "logging/log_capture.h"
#include "posix/async/testing/fake_engine.h"
#include "posix/files/aio_again_backoff.h"
#include "posix/files/testing/failing_allocation.h"
#include "posix/files/testing/file_test_support.h"
#include "tests/support/failure_of.h"
#include "threads/synch/timing.h"
#include "threads/testing/await.h"
#include "threads/testing/gate.h"
#include "threads/testing/manual_tick_clock.h"

namespace async_context_test {

using asynctest::counted_task_t;
using asynctest::fake_engine_t;
using asynctest::gated_engine_t;
using io::async::CAsyncIoContext;
using io::async::SAsyncIoRequestResult;
using testsupport::FailureOf;
using threads_testing::Await;
using threads_testing::AwaitFlag;

// A context over a fake engine, with request processors running WaitAndProcess until it reports
// Closed or Terminated.
struct fixture_t {
    explicit fixture_t(uint32_t maxRequests, int processors = 1,
                       std::unique_ptr<fake_engine_t> owned = std::make_unique<fake_engine_t>()) {
        engine = owned.get();
        context = std::make_shared<CAsyncIoContext>(maxRequests, std::move(owned));
        for (int i = 0; i < processors; ++i)
            workers.emplace_back([this] {
                for (;;) {
                    const int status = context->WaitAndProcess(20);
                    {
                        const std::lock_guard<std::mutex> lock(mutex);
                        statuses.push_back(status);
                    }
                    if (status == io::async::Closed || status == io::async::Terminated) return;
                }
            });
    }
    ~fixture_t() {
        context->TerminateAll();
        for (std::thread& worker : workers)
            worker.join();
    }
    bool SawStatus(int status) {
        const std::lock_guard<std::mutex> lock(mutex);
        return std::find(statuses.begin(), statuses.end(), status) != statuses.end();
    }

    fake_engine_t* engine = nullptr;
    std::shared_ptr<CAsyncIoContext> context;
    std::vector<std::thread> workers;
    std::mutex mutex;
    std::vector<int> statuses;
};

char g_buffer[4096];

boost::shared_ptr<counted_task_t> Read(CAsyncIoContext& context, uint64_t fileId, uint64_t size = 512) {
    const auto task = boost::make_shared<counted_task_t>();
    context.ReadAsync(nullptr, fileId, g_buffer, size, 0, task);
    return task;
}

TEST(AsyncIoContext, FileHandleIdsCountFromOne) {
    fixture_t f(4);
    EXPECT_EQ(f.context->AllocateFileHandleId(), 1u);
    EXPECT_EQ(f.context->AllocateFileHandleId(), 2u);
    EXPECT_EQ(f.context->AllocateFileHandleId(), 3u);
}

// After the last id the count starts again at 1 with one warning, and skips ids that still have
// requests in flight, so two files never share an id.
TEST(AsyncIoContext, FileHandleIdsWrapPastZeroAndSkipIdsInFlight) {
    logging::log_capture_t capture;
    fixture_t f(4);
    const auto inFlight = Read(*f.context, 2);
    f.context->SetLastFileHandleIdForTesting(UINT64_MAX - 1);
    EXPECT_EQ(f.context->AllocateFileHandleId(), UINT64_MAX);
    EXPECT_EQ(f.context->AllocateFileHandleId(), 1u);
    EXPECT_EQ(f.context->AllocateFileHandleId(), 3u);
    EXPECT_EQ(f.context->AllocateFileHandleId(), 4u);
    const std::string text = capture.GetText();
    const std::string warning = "CAsyncIoContext got file handle id overflow.";
    ASSERT_NE(text.find(warning), std::string::npos);
    EXPECT_EQ(text.find(warning, text.find(warning) + 1), std::string::npos) << "warned more than once";
}

// An engine that answers a wait with a status no code handles fails the processing step with the
// value, as a number in hexadecimal and decimal, instead of treating it as any known status.
TEST(AsyncIoContext, UnknownWaitStatusFromTheEngineFailsWithTheValue) {
    class odd_status_engine_t : public fake_engine_t {
    public:
        int GetEvents(std::vector<SAsyncIoRequestResult>&, uint32_t) override { return 77; }
    };
    CAsyncIoContext context(2, std::make_unique<odd_status_engine_t>());
    const auto task = Read(context, 1);
    const std::string failure = FailureOf([&] { context.WaitAndProcess(0); });
    EXPECT_NE(failure.find("AsyncIoContext failed to wait and to process request."), std::string::npos)
        << failure;
    EXPECT_NE(failure.find("Invalid enum value: [0x0000004d (77)], Enum type: ["), std::string::npos)
        << failure;
    context.TerminateAll();
    EXPECT_EQ(task->Calls(), 1);
}

TEST(AsyncIoContext, ZeroRequestsIsRefused) {
    EXPECT_NE(FailureOf([] {
                  CAsyncIoContext context(0, std::make_unique<fake_engine_t>());
              }).find("Can not create CAsyncIoContext with zero max requests count."),
              std::string::npos);
}

TEST(AsyncIoContext, SingleSlotMakesTheNextSubmissionWaitForTheCallback) {
    fixture_t f(1);
    const auto first = Read(*f.context, 1, 100);
    std::atomic<bool> submitted{false};
    boost::shared_ptr<counted_task_t> second;
    std::thread submitter([&] {
        second = Read(*f.context, 1, 200);
        submitted = true;
    });
    ASSERT_TRUE(Await([&] { return f.engine->SubmissionCount() == 1; }));
    EXPECT_FALSE(submitted);
    f.engine->Finish(SAsyncIoRequestResult::Succeeded(0, 100));
    submitter.join();
    EXPECT_EQ(first->Calls(), 1);
    EXPECT_EQ(first->Bytes(), 100u);
    f.engine->Finish(SAsyncIoRequestResult::Succeeded(0, 200));
    ASSERT_TRUE(Await([&] { return second->Calls() == 1; }));
    EXPECT_EQ(second->Bytes(), 200u);
    // Both went through the one slot.
    const auto submissions = f.engine->Submissions();
    ASSERT_EQ(submissions.size(), 2u);
    EXPECT_EQ(submissions[0].index, 0u);
    EXPECT_EQ(submissions[1].index, 0u);
}

// A task that submits a request while every slot is in use, one of them by its own request, would
// wait on the thread that has to free them (with one processor, for good): it is refused at once
// with a text. With a slot free, a task submits as any caller does. The kernel may complete a read
// before its caller is back from the engine (a read of cached pages ends inside io_submit): once
// that caller is back, nothing but the task's own thread holds the slot.
TEST(AsyncIoContext, ASubmissionInsideATaskWithEverySlotInUseIsRefused) {
    // Completes the first read inside the engine, and lets its caller return only once the read's
    // task is being told.
    class completing_engine_t : public fake_engine_t {
    public:
        void ReadAsync(io::async::IFileHandle* handle, uint32_t index, void* buffer, uint64_t size,
                       uint64_t offset) override {
            fake_engine_t::ReadAsync(handle, index, buffer, size, offset);
            if (m_completed.exchange(true)) return;
            Finish(SAsyncIoRequestResult::Succeeded(index, size));
            told.Pass();
        }
        threads_testing::CGate told;

    private:
        std::atomic<bool> m_completed{false};
    };
    struct Case {
        const char* name;
        uint32_t slots;
        bool completedInsideTheEngine;
    };
    for (const Case& c : {Case{"one slot", 1, false}, Case{"a slot free", 2, false},
                          Case{"completed before its caller is back", 1, true}}) {
        SCOPED_TRACE(c.name);
        auto owned = c.completedInsideTheEngine ? std::make_unique<completing_engine_t>()
                                                : std::make_unique<fake_engine_t>();
        auto* const completing = dynamic_cast<completing_engine_t*>(owned.get());
        fixture_t f(c.slots, 1, std::move(owned));
        std::string failure;
        std::atomic<bool> returned{false};
        boost::shared_ptr<counted_task_t> next;
        const auto task = boost::make_shared<asynctest::acting_task_t>();
        task->inside = [&] {
            if (completing) completing->told.Open();
            failure = FailureOf([&] { next = Read(*f.context, 1, 200); });
            returned = true;
        };
        f.context->ReadAsync(nullptr, 1, g_buffer, 100, 0, task);
        if (!completing) f.engine->Finish(SAsyncIoRequestResult::Succeeded(0, 100));
        const bool answered = threads_testing::AwaitFlag(returned);
        if (!answered) f.context->TerminateAll();
        ASSERT_TRUE(answered) << "the submission inside the task waited for a slot";
        ASSERT_TRUE(Await([&] { return task->Calls() == 1; }));
        if (c.slots == 1) {
            EXPECT_NE(failure.find("every request slot is in use"), std::string::npos) << failure;
            EXPECT_EQ(next, nullptr);
            // The slot is free again once the task was told.
            next = Read(*f.context, 1, 200);
        } else {
            EXPECT_EQ(failure, "<no failure>");
        }
        f.engine->Finish(SAsyncIoRequestResult::Succeeded(f.engine->Submissions().back().index, 200));
        ASSERT_TRUE(Await([&] { return next->Calls() == 1; }));
        EXPECT_EQ(next->Bytes(), 200u);
    }
}

TEST(AsyncIoContext, AbortedRequestsAreRestartedAsOftenAsAllowedFailedOnesNever) {
    struct Case {
        const char* what;
        SAsyncIoRequestResult::EStatus status;
        uint32_t retries;
        size_t submissions;
    };
    const std::vector<Case> cases{
        {"aborted, no retry", SAsyncIoRequestResult::Aborted, 0, 1},
        {"aborted, default retry", SAsyncIoRequestResult::Aborted, 1, 2},
        {"aborted, three retries", SAsyncIoRequestResult::Aborted, 3, 4},
        {"failed", SAsyncIoRequestResult::Failed, 3, 1},
    };
    for (const Case& c : cases) {
        posix::SFileLayerOptions values;
        values.asyncIoRetryCount = c.retries;
        const posixtest::CScopedFileLayerOptions options(values);
        logging::log_capture_t capture;
        fixture_t f(2);
        const auto task = Read(*f.context, 1);
        for (size_t submission = 1; submission <= c.submissions; ++submission) {
            ASSERT_TRUE(Await([&] { return f.engine->SubmissionCount() == submission; })) << c.what;
            EXPECT_EQ(task->Calls(), 0) << c.what;
            f.engine->Finish(SAsyncIoRequestResult::Unsuccessful(
                0, c.status, boost::make_shared<exc::runtime_exc_t>("interrupted read")));
        }
        ASSERT_TRUE(Await([&] { return task->Calls() == 1; })) << c.what;
        EXPECT_EQ(task->Failure(), "interrupted read") << c.what;
        EXPECT_EQ(f.engine->SubmissionCount(), c.submissions) << c.what;
        const bool aborted = c.status == SAsyncIoRequestResult::Aborted;
        EXPECT_EQ(capture.GetText().find("Asynchronous request operation was aborted. Trying to restart.") !=
                      std::string::npos,
                  aborted)
            << c.what;
        EXPECT_EQ(capture.GetText().find("AsyncIoContext failed to restart request.") != std::string::npos,
                  aborted)
            << c.what;
    }
}

TEST(AsyncIoContext, RequestsWriteTheirPerformanceEvents) {
    posixtest::CRecordingPerfSink sink;
    fixture_t f(2);
    const auto task = Read(*f.context, 5, 300);
    f.engine->Finish(SAsyncIoRequestResult::Succeeded(0, 300));
    ASSERT_TRUE(Await([&] { return task->Calls() == 1; }));
    f.context->WaitFileRequests(5);
    const std::string self = std::to_string(reinterpret_cast<uint64_t>(f.context.get()));
    std::vector<int> ids;
    for (const posixtest::event_t& event : sink.Events()) {
        ids.push_back(event.id);
        ASSERT_FALSE(event.args.empty());
        EXPECT_EQ(event.args[0], self) << event.id;
        if (event.id == 9984) {
            EXPECT_EQ(event.args, (std::vector<std::string>{self, "1", "5", "300"}));
        }
        if (event.id == 10003) {
            EXPECT_EQ(event.args, (std::vector<std::string>{self, "1", "1"}));
        }
    }
    EXPECT_EQ(ids, (std::vector<int>{9984, 10000, 10001, 10002, 10003}));
}

TEST(AsyncIoContext, CloseWithNothingInFlightEndsTheProcessors) {
    fixture_t f(2, 2);
    f.context->Close();
    for (std::thread& worker : f.workers)
        worker.join();
    f.workers.clear();
    EXPECT_TRUE(f.SawStatus(io::async::Closed));
    EXPECT_EQ(f.engine->Terminations(), 1);
    EXPECT_NE(FailureOf([&] { Read(*f.context, 1); }).find("CAsyncIoContext was closed for new requests."),
              std::string::npos);
}

TEST(AsyncIoContext, CloseLetsRequestsInFlightCompleteAndRefusesWaitingCallers) {
    fixture_t f(1);
    const auto inFlight = Read(*f.context, 1);
    std::atomic<bool> started{false};
    std::string refused;
    std::thread blocked([&] {
        started = true;
        refused = FailureOf([&] { Read(*f.context, 1); });
    });
    ASSERT_TRUE(AwaitFlag(started));
    f.context->Close();
    blocked.join();
    EXPECT_NE(refused.find("CAsyncIoContext was closed for new requests."), std::string::npos) << refused;
    EXPECT_NE(refused.find("CAsyncIoContext ReadAsync has failed."), std::string::npos) << refused;
    EXPECT_EQ(f.engine->Terminations(), 0);
    f.engine->Finish(SAsyncIoRequestResult::Succeeded(0, 512));
    for (std::thread& worker : f.workers)
        worker.join();
    f.workers.clear();
    EXPECT_EQ(inFlight->Calls(), 1);
    EXPECT_EQ(inFlight->Bytes(), 512u);
    EXPECT_EQ(f.engine->Terminations(), 1);
    EXPECT_TRUE(f.SawStatus(io::async::Closed));
}

TEST(AsyncIoContext, TerminateAllTellsEveryTaskOnceAndIsFinal) {
    logging::log_capture_t capture;
    fixture_t f(4);
    std::vector<boost::shared_ptr<counted_task_t>> tasks;
    for (uint64_t file = 1; file <= 3; ++file)
        tasks.push_back(Read(*f.context, file));
    f.context->TerminateAll();
    f.context->TerminateAll();
    for (const auto& task : tasks) {
        EXPECT_EQ(task->Calls(), 1);
        EXPECT_EQ(task->Failure(), "Asynchronous request operation has been terminated.");
    }
    EXPECT_EQ(f.context->WaitAndProcess(0), io::async::Terminated);
    EXPECT_EQ(f.engine->Terminations(), 1);
    EXPECT_NE(capture.GetText().find("CAsyncIoContext terminated 3 requests during TerminateAll execution."),
              std::string::npos);
}

TEST(AsyncIoContext, TerminatedFileRequestIsDeliveredAsTerminated) {
    struct Case {
        const char* what;
        bool cancelSucceeds;
    };
    for (const Case& c : {Case{"cancel fails", false}, Case{"cancel succeeds", true}}) {
        fixture_t f(4);
        f.engine->SetCancelSucceeds(c.cancelSucceeds);
        const auto kept = Read(*f.context, 1);
        const auto terminated = Read(*f.context, 2);
        f.context->TerminateFileRequests(2);
        if (!c.cancelSucceeds) {
            // The kernel still holds the buffer: nothing is told until its completion arrives.
            EXPECT_EQ(terminated->Calls(), 0) << c.what;
            f.engine->Finish(SAsyncIoRequestResult::Succeeded(1, 512));
        }
        ASSERT_TRUE(Await([&] { return terminated->Calls() == 1; })) << c.what;
        EXPECT_EQ(terminated->Failure(), "Asynchronous request operation has been terminated.") << c.what;
        f.context->WaitFileRequests(2);
        EXPECT_EQ(kept->Calls(), 0) << c.what;
        f.engine->Finish(SAsyncIoRequestResult::Succeeded(0, 512));
        ASSERT_TRUE(Await([&] { return kept->Calls() == 1; })) << c.what;
        EXPECT_EQ(kept->Bytes(), 512u) << c.what;
    }
}

TEST(AsyncIoContext, DetachReleasesTheWaitForAFile) {
    fixture_t f(4);
    const auto task = Read(*f.context, 7);
    std::atomic<bool> waited{false};
    std::thread waiter([&] {
        f.context->WaitFileRequests(7);
        waited = true;
    });
    EXPECT_FALSE(waited);
    f.context->DetachFileRequests(7);
    waiter.join();
    EXPECT_TRUE(waited);
    EXPECT_EQ(task->Calls(), 0);
    f.engine->Finish(SAsyncIoRequestResult::Succeeded(0, 512));
    ASSERT_TRUE(Await([&] { return task->Calls() == 1; }));
}

TEST(AsyncIoContext, ManySubmittersAndProcessorsTellEveryTaskOnce) {
    constexpr int kSubmitters = 4;
    constexpr int kPerSubmitter = 50;
    fixture_t f(8, 3);
    std::mutex mutex;
    // Each task with the size its read asked for: the "kernel" below completes a slot with the size
    // submitted there, so a task told another request's completion shows another size.
    std::vector<std::pair<boost::shared_ptr<counted_task_t>, uint64_t>> tasks;
    std::atomic<bool> done{false};
    // Completes whatever was submitted and not yet completed, as a kernel would.
    std::thread kernel([&] {
        size_t completed = 0;
        while (!done || completed < f.engine->SubmissionCount()) {
            const auto submissions = f.engine->Submissions();
            for (; completed < submissions.size(); ++completed)
                f.engine->Finish(SAsyncIoRequestResult::Succeeded(submissions[completed].index,
                                                                  submissions[completed].size));
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> submitters;
    for (int s = 0; s < kSubmitters; ++s)
        submitters.emplace_back([&, s] {
            for (int i = 0; i < kPerSubmitter; ++i) {
                const auto size = static_cast<uint64_t>(s * kPerSubmitter + i + 1);
                auto task = Read(*f.context, static_cast<uint64_t>(s + 1), size);
                const std::lock_guard<std::mutex> lock(mutex);
                tasks.emplace_back(task, size);
            }
        });
    for (std::thread& submitter : submitters)
        submitter.join();
    done = true;
    kernel.join();
    for (uint64_t file = 1; file <= kSubmitters; ++file)
        f.context->WaitFileRequests(file);
    ASSERT_EQ(tasks.size(), static_cast<size_t>(kSubmitters * kPerSubmitter));
    for (const auto& [task, size] : tasks) {
        EXPECT_EQ(task->Calls(), 1) << size;
        EXPECT_EQ(task->Failure(), "") << size;
        EXPECT_EQ(task->Bytes(), size);
    }
}

// A caller inside the engine's submission (the kernel slow to take its read) does not hold up the
// processors: the completion of an earlier request still reaches its task meanwhile.
TEST(AsyncIoContext, CompletionsGoOnWhileACallerIsInsideTheEngine) {
    auto owned = std::make_unique<gated_engine_t>();
    gated_engine_t* gate = owned.get();
    fixture_t f(2, 1, std::move(owned));
    gate->Let();
    const auto first = Read(*f.context, 1);
    boost::shared_ptr<counted_task_t> second;
    std::thread submitter([&] { second = Read(*f.context, 1); });
    ASSERT_TRUE(Await([&] { return gate->Inside() == 1; }));
    f.engine->Finish(SAsyncIoRequestResult::Succeeded(0, 512));
    EXPECT_TRUE(Await([&] { return first->Calls() == 1; })) << "the completion waited for the submission";
    gate->Let();
    submitter.join();
    f.engine->Finish(SAsyncIoRequestResult::Succeeded(1, 512));
    ASSERT_TRUE(Await([&] { return second->Calls() == 1; }));
    EXPECT_EQ(second->Bytes(), 512u);
}

// A termination of everything that comes while a caller is inside the engine waits for that
// submission before the engine ends (the kernel may be taking the read that very moment), then tells
// the task of the termination once, on the terminating thread and never on the caller's, whether the
// engine took the read or refused it; the caller's ReadAsync returns normally.
TEST(AsyncIoContext, TerminateAllDuringASubmissionWaitsForItAndEndsTheRequestOnce) {
    for (const bool accept : {true, false}) {
        auto owned = std::make_unique<gated_engine_t>();
        gated_engine_t* gate = owned.get();
        fixture_t f(2, 1, std::move(owned));
        const auto task = boost::make_shared<counted_task_t>();
        std::string failure;
        std::thread::id submitterThread;
        std::thread submitter([&] {
            submitterThread = std::this_thread::get_id();
            failure = FailureOf([&] { f.context->ReadAsync(nullptr, 1, g_buffer, 512, 0, task); });
        });
        ASSERT_TRUE(Await([&] { return gate->Inside() == 1; })) << accept;
        std::atomic<bool> terminated{false};
        std::thread::id terminatorThread;
        std::thread terminator([&] {
            terminatorThread = std::this_thread::get_id();
            f.context->TerminateAll();
            terminated = true;
        });
        ASSERT_TRUE(Await([&] { return gate->EndWaiting(); })) << "the end did not wait; accept " << accept;
        EXPECT_FALSE(terminated) << accept;
        EXPECT_EQ(task->Calls(), 0) << "told while its submission was under way; accept " << accept;
        gate->Let(accept);
        submitter.join();
        terminator.join();
        EXPECT_EQ(f.context->WaitAndProcess(0), io::async::Terminated) << accept;
        EXPECT_EQ(failure, "<no failure>") << accept;
        EXPECT_EQ(task->Calls(), 1) << accept;
        EXPECT_EQ(task->Failure(), "Asynchronous request operation has been terminated.") << accept;
        EXPECT_EQ(task->Thread(), terminatorThread) << accept;
        EXPECT_NE(task->Thread(), submitterThread) << accept;
    }
}

// A submission that reaches the engine after its end is refused there; the termination of
// everything has told the task already, so its caller returns normally.
TEST(AsyncIoContext, ASubmissionAfterTheEngineEndedIsRefusedAndToldOnce) {
    class late_engine_t : public fake_engine_t {
    public:
        std::function<void()> beforeSubmit;
        void ReadAsync(io::async::IFileHandle* handle, uint32_t index, void* buffer, uint64_t size,
                       uint64_t offset) override {
            if (beforeSubmit) std::exchange(beforeSubmit, nullptr)();
            fake_engine_t::ReadAsync(handle, index, buffer, size, offset);
        }
    };
    auto owned = std::make_unique<late_engine_t>();
    late_engine_t* late = owned.get();
    CAsyncIoContext context(2, std::move(owned));
    const auto task = boost::make_shared<counted_task_t>();
    // The termination comes between the slot's allocation and the engine call, on another thread.
    late->beforeSubmit = [&] { std::thread([&] { context.TerminateAll(); }).join(); };
    EXPECT_EQ(FailureOf([&] { context.ReadAsync(nullptr, 1, g_buffer, 512, 0, task); }), "<no failure>");
    EXPECT_EQ(task->Calls(), 1);
    EXPECT_EQ(task->Failure(), "Asynchronous request operation has been terminated.");
    EXPECT_EQ(late->SubmissionCount(), 0u);
}

// A refused submission gives its slot back: with one slot, the next read goes through it.
TEST(AsyncIoContext, RefusedSubmissionFreesItsSlot) {
    auto owned = std::make_unique<gated_engine_t>();
    gated_engine_t* gate = owned.get();
    fixture_t f(1, 1, std::move(owned));
    gate->Let(false);
    const auto refused = boost::make_shared<counted_task_t>();
    EXPECT_NE(FailureOf([&] {
                  f.context->ReadAsync(nullptr, 3, g_buffer, 512, 0, refused);
              }).find("io_submit refused the read"),
              std::string::npos);
    f.context->WaitFileRequests(3);
    gate->Let();
    const auto next = Read(*f.context, 3);
    f.engine->Finish(SAsyncIoRequestResult::Succeeded(0, 512));
    ASSERT_TRUE(Await([&] { return next->Calls() == 1; }));
    EXPECT_EQ(refused->Calls(), 0);
}

// A failed allocation in the middle of a submission or a termination leaves neither a slot taken
// nor a request untold: after a failed first read of a file, the one slot takes the next read; after
// a failed termination, the request still ends once, told it was terminated.
TEST(AsyncIoContext, AFailedAllocationHoldsNoSlotAndLosesNoRequest) {
    // Gives a cancelled read back at once, allocating nothing.
    class giving_back_engine_t : public fake_engine_t {
    public:
        bool Cancel(uint32_t) override { return true; }
    };
    // Counts its ends, allocating nothing.
    struct quiet_task_t : io::io_async_task_t {
        std::atomic<int> calls{0};
        void Complete(uint64_t) override { ++calls; }
        void Failed(const std::exception&) override { ++calls; }
    };
    enum class step_t { firstReadOfAFile, fileTermination, terminationOfEverything };
    const struct {
        const char* name;
        step_t step;
    } cases[] = {
        {"the first read of a file", step_t::firstReadOfAFile},
        {"the termination of a file's requests", step_t::fileTermination},
        {"the termination of everything", step_t::terminationOfEverything},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixture_t f(1, 1, std::make_unique<giving_back_engine_t>());
        const auto task = boost::make_shared<quiet_task_t>();
        if (c.step == step_t::firstReadOfAFile) {
            EXPECT_NE(FailureOf([&] {
                          const posixtest::CFailingAllocation failing;
                          f.context->ReadAsync(nullptr, 7, g_buffer, 512, 0, task);
                      }),
                      "<no failure>");
            std::atomic<bool> submitted{false};
            std::thread next([&] {
                FailureOf([&] {
                    f.context->ReadAsync(nullptr, 7, g_buffer, 512, 0, task);
                    submitted = true;
                });
            });
            const bool went = AwaitFlag(submitted);
            if (!went) f.context->TerminateAll();
            next.join();
            ASSERT_TRUE(went) << "the failed read kept the slot";
            f.engine->Finish(SAsyncIoRequestResult::Succeeded(0, 512));
        } else {
            f.context->ReadAsync(nullptr, 7, g_buffer, 512, 0, task);
            FailureOf([&] {
                const posixtest::CFailingAllocation failing;
                if (c.step == step_t::fileTermination)
                    f.context->TerminateFileRequests(7);
                else
                    f.context->TerminateAll();
            });
            // Asked again, as its caller may: a termination that changed nothing ends it now.
            if (c.step == step_t::fileTermination)
                f.context->TerminateFileRequests(7);
            else
                f.context->TerminateAll();
        }
        ASSERT_TRUE(Await([&] { return task->calls == 1; })) << "the request was never told";
        f.context->WaitFileRequests(7);
        EXPECT_EQ(task->calls, 1);
    }
}

// Terminating a file while one of its reads is inside the engine asks no cancellation of a request
// the kernel may not have yet; the read's completion reaches its task as terminated.
TEST(AsyncIoContext, TerminateFileRequestsDuringASubmissionEndsItByItsCompletion) {
    auto owned = std::make_unique<gated_engine_t>();
    gated_engine_t* gate = owned.get();
    fixture_t f(2, 1, std::move(owned));
    f.engine->SetCancelSucceeds(true);
    boost::shared_ptr<counted_task_t> task;
    std::thread submitter([&] { task = Read(*f.context, 2); });
    ASSERT_TRUE(Await([&] { return gate->Inside() == 1; }));
    std::atomic<bool> terminated{false};
    std::thread terminator([&] {
        f.context->TerminateFileRequests(2);
        terminated = true;
    });
    EXPECT_TRUE(AwaitFlag(terminated)) << "the termination waited for the submission";
    gate->Let();
    submitter.join();
    terminator.join();
    EXPECT_TRUE(f.engine->Cancelled().empty());
    EXPECT_EQ(task->Calls(), 0);
    f.engine->Finish(SAsyncIoRequestResult::Succeeded(0, 512));
    ASSERT_TRUE(Await([&] { return task->Calls() == 1; }));
    EXPECT_EQ(task->Failure(), "Asynchronous request operation has been terminated.");
    f.context->WaitFileRequests(2);
}

// An engine that refuses every read for now (EAGAIN), counting the tries; `onTry` runs inside each
// try with its number (1 first).
class refusing_engine_t : public fake_engine_t {
public:
    std::function<void(int)> onTry;
    void ReadAsync(io::async::IFileHandle*, uint32_t, void*, uint64_t, uint64_t) override {
        const int tryNumber = ++m_tries;
        if (onTry) onTry(tryNumber);
        throw posix::errno_exc_t("io_submit refused the read.", EAGAIN);
    }
    int Tries() const { return m_tries; }

private:
    std::atomic<int> m_tries{0};
};

// A read the kernel keeps refusing for now (EAGAIN) is terminated while its caller waits to try
// again, or while it tries: no try reaches the engine after the termination, and the request ends
// once. A termination of its file leaves it to the caller, whose ReadAsync says it was terminated
// (the task hears nothing), and the file's requests are done, so that a handle ending the file does
// not wait for the tries' bound; a termination of everything tells the task, and the caller returns.
TEST(AsyncIoContext, ATerminationEndsTheTriesOfARefusedSubmission) {
    struct row_t {
        const char* name;
        bool everything;  // TerminateAll, else TerminateFileRequests of the read's file
        bool inPause;     // during the pause after the second try, else during the third try
        int tries;
    };
    const row_t rows[] = {
        {"the file, in a try", false, false, 3},
        {"the file, in a pause", false, true, 2},
        {"everything, in a pause", true, true, 2},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        threads_testing::CManualTickClock clock;
        const synch::CScopedTickClock ticks(clock);
        auto owned = std::make_unique<refusing_engine_t>();
        refusing_engine_t* engine = owned.get();
        fixture_t f(2, 1, std::move(owned));
        std::atomic<int> triesAtTermination{-1};
        auto terminate = [&] {
            triesAtTermination = engine->Tries();
            if (row.everything)
                f.context->TerminateAll();
            else
                f.context->TerminateFileRequests(4);
        };
        if (row.inPause)
            clock.OnSleep([&](uint64_t) {
                if (engine->Tries() == 2 && triesAtTermination < 0) terminate();
            });
        else
            engine->onTry = [&](int tryNumber) {
                if (tryNumber == 3) terminate();
            };
        const auto task = boost::make_shared<counted_task_t>();
        const std::string failure =
            FailureOf([&] { f.context->ReadAsync(nullptr, 4, g_buffer, 512, 0, task); });
        EXPECT_EQ(engine->Tries(), row.tries) << "tried again after the termination";
        EXPECT_EQ(triesAtTermination, row.tries);
        if (row.everything) {
            EXPECT_EQ(failure, "<no failure>");
            EXPECT_EQ(task->Calls(), 1);
            EXPECT_EQ(task->Failure(), "Asynchronous request operation has been terminated.");
        } else {
            EXPECT_NE(failure.find("Asynchronous request operation has been terminated."), std::string::npos)
                << failure;
            EXPECT_NE(failure.find("io_submit refused the read."), std::string::npos) << failure;
            EXPECT_EQ(failure.find("for want of resources"), std::string::npos) << failure;
            EXPECT_EQ(task->Calls(), 0);
        }
        f.context->WaitFileRequests(4);
    }
}

// A caller's thread interrupted (boost's thread interruption) while it waits to try a refused read
// again leaves with the interruption; the request never went, so its slot goes back and its file has
// no request left: with one slot, the next read goes through.
TEST(AsyncIoContext, AnInterruptionInAPauseGivesTheSlotBack) {
    threads_testing::CManualTickClock clock;
    const synch::CScopedTickClock ticks(clock);
    auto owned = std::make_unique<refusing_engine_t>();
    refusing_engine_t* engine = owned.get();
    fixture_t f(1, 1, std::move(owned));
    clock.OnSleep([](uint64_t) { throw boost::thread_interrupted(); });
    const auto task = boost::make_shared<counted_task_t>();
    EXPECT_THROW(f.context->ReadAsync(nullptr, 6, g_buffer, 512, 0, task), boost::thread_interrupted);
    clock.OnSleep(nullptr);
    EXPECT_EQ(engine->Tries(), 1);
    EXPECT_EQ(task->Calls(), 0);
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        f.context->WaitFileRequests(6);
        done = true;
    });
    EXPECT_TRUE(threads_testing::AwaitFlag(done)) << "the interrupted request kept its slot";
    if (!done) f.context->TerminateAll();
    waiter.join();
}

// Callers queued behind a read the kernel keeps refusing for now each wait for their own bound from
// when the refusals first held them back (waiting for the slot the refused read holds), not for the
// bounds of the callers ahead of them in turn: with one slot, the read of the first caller fails 5 s
// after its first refusal, and the two callers that came 3 s later fail 5 s after they came, one
// after its own tries, the other at its first try.
TEST(AsyncIoContext, CallersQueuedBehindARefusalAreEachBoundedFromTheirOwnWait) {
    // Records which threads read the monotonic clock, which a caller does when it must wait for a
    // slot.
    class watched_clock_t : public threads_testing::CManualTickClock {
    public:
        uint64_t GetMonotonicMs() override {
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_readers.insert(std::this_thread::get_id());
            }
            return CManualTickClock::GetMonotonicMs();
        }
        bool WasReadBy(std::thread::id thread) {
            const std::lock_guard<std::mutex> lock(m_mutex);
            return m_readers.count(thread) != 0;
        }

    private:
        std::mutex m_mutex;
        std::set<std::thread::id> m_readers;
    };
    watched_clock_t clock;
    const synch::CScopedTickClock ticks(clock);
    auto owned = std::make_unique<refusing_engine_t>();
    refusing_engine_t* engine = owned.get();
    std::mutex mutex;
    std::map<std::thread::id, uint64_t> firstTry;
    std::map<std::thread::id, uint64_t> lastTry;
    engine->onTry = [&](int) {
        const uint64_t now = clock.GetMonotonicMs();
        const std::lock_guard<std::mutex> lock(mutex);
        firstTry.emplace(std::this_thread::get_id(), now);
        lastTry[std::this_thread::get_id()] = now;
    };
    fixture_t f(1, 1, std::move(owned));
    constexpr uint64_t kLater = 3000;
    const uint64_t start = clock.GetMonotonicMs();
    std::vector<std::thread> later;
    std::vector<std::thread::id> laterIds;
    std::vector<std::string> laterFailures(2);
    std::atomic<uint64_t> cameAt{0};
    clock.OnSleep([&](uint64_t now) {
        if (!later.empty() || now < start + kLater) return;
        cameAt = now;
        for (std::string& failure : laterFailures)
            later.emplace_back([&] { failure = FailureOf([&] { Read(*f.context, 5); }); });
        for (const std::thread& thread : later) {
            laterIds.push_back(thread.get_id());
            ASSERT_TRUE(Await([&] { return clock.WasReadBy(thread.get_id()); })) << "a caller did not queue";
        }
    });
    const std::string failure = FailureOf([&] { Read(*f.context, 5); });
    const std::thread::id first = std::this_thread::get_id();
    ASSERT_FALSE(later.empty()) << "the refusals did not last";
    for (std::thread& thread : later)
        thread.join();
    clock.OnSleep(nullptr);
    for (const std::string& text : laterFailures)
        EXPECT_NE(text.find("for want of resources"), std::string::npos) << text;
    EXPECT_NE(failure.find("for want of resources"), std::string::npos) << failure;
    const uint64_t bound = posix::aio_again_backoff_t::kGiveUpAfterMs;
    const uint64_t slack = posix::aio_again_backoff_t::kLongestPauseMs;
    const std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(lastTry.size(), 3u);
    EXPECT_GE(lastTry[first] - firstTry[first], bound);
    EXPECT_LE(lastTry[first] - firstTry[first], bound + slack);
    for (const std::thread::id id : laterIds) {
        ASSERT_EQ(lastTry.count(id), 1u);
        EXPECT_GE(lastTry[id] - cameAt, bound);
        EXPECT_LE(lastTry[id] - cameAt, bound + slack) << "waited for the bounds of callers ahead";
    }
}

}  // namespace async_context_test
