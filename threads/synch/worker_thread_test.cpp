/*
 * Runs thread_t against real threads and checks how a run begins, ends and reports its failure.
 * Gates and atomics hold a worker at a known point, so that a check made while it runs does not
 * depend on scheduling. Where a test reads plain variables the worker wrote, it first lets the
 * worker's scope end: the destructor joins the thread, which makes the writes visible. Several
 * tests change state that outlives them, such as the calling thread's stop event and context or
 * the scope opener, and undo such changes themselves.
 */
#include "threads/synch/worker_thread.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <thread>

#include "core/exc/runtime_exc.h"
#include "logging/log_capture.h"
#include "threads/synch/current_thread.h"
#include "threads/synch/stop_evt_collection.h"
#include "threads/synch/thread_context.h"
#include "threads/synch/thread_scope_hook.h"
#include "threads/synch/timing.h"
#include "threads/workload/workload_counters.h"

namespace {

using event_t = posix::posix_manual_reset_event_t;

// A gate the thread's function waits at until the test opens it.
struct Gate {
    // Held by pointer so that copies of a Gate share one event: a lambda captures the gate by
    // value, and Open on the test's copy releases Pass in the worker.
    boost::shared_ptr<event_t> open = boost::make_shared<event_t>(false);
    void Pass() const { open->Wait(-1); }
    void Open() const { open->Set(); }
};

// Reads the thread name the kernel holds for a thread of this process. The result is empty when
// the file cannot be opened, for instance because the thread has already gone.
std::string ReadComm(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

TEST(WorkerThread, RunsUntilTheFunctionReturns) {
    Gate gate;
    synch::thread_t worker([gate] { gate.Pass(); }, "gated");
    EXPECT_TRUE(worker.IsRunning());
    EXPECT_TRUE(worker.IsRunningChecked());
    // The gate is still closed, so the body cannot have ended; a time of 0 asks for the state
    // without waiting.
    EXPECT_FALSE(worker.WaitForFinish(0));
    gate.Open();
    EXPECT_TRUE(worker.WaitForFinish(-1));
    EXPECT_FALSE(worker.IsRunning());
    EXPECT_FALSE(worker.IsFailed());
    EXPECT_NO_THROW(worker.RethrowIfFailed());
}

TEST(WorkerThread, PlainFunctionGetsItsArgument) {
    std::atomic<int> value{0};
    // The worker gets a bare pointer to value, which is declared first and therefore destroyed
    // after the worker's destructor has joined the thread.
    synch::thread_t worker([](void* p) { static_cast<std::atomic<int>*>(p)->store(7); }, &value, "plain");
    ASSERT_TRUE(worker.WaitForFinish(-1));
    EXPECT_EQ(value.load(), 7);
}

TEST(WorkerThread, FailureKeepsTheTextWithNameAndIdAndIsLoggedWithTheWholeName) {
    logging::log_capture_t capture;
    synch::thread_t worker([] { throw exc::runtime_exc_t("cursor lost"); }, "Mongo oplog backup");
    ASSERT_TRUE(worker.WaitForFinish(-1));
    // The id is still available after the body has ended, so the expected text can be built from
    // it here.
    const std::string failed =
        "Thread [Mongo oplog backup](" + std::to_string(worker.GetThreadId()) + ") failed.";
    EXPECT_TRUE(worker.IsFailed());
    // The port's text is the original message followed by a trace line that names the thread; the
    // log must hold both parts too, as checked below.
    EXPECT_EQ(worker.GetErrorText(), "cursor lost\n--tr:" + failed);
    EXPECT_THROW(worker.RethrowIfFailed(), exc::runtime_exc_t);
    EXPECT_NE(capture.GetText().find(failed), std::string::npos) << capture.GetText();
    EXPECT_NE(capture.GetText().find("cursor lost"), std::string::npos);
}

TEST(WorkerThread, NonStandardExceptionStillEndsTheThreadAsFailed) {
    logging::log_capture_t capture;
    synch::thread_t worker([] { throw 42; }, "odd");
    ASSERT_TRUE(worker.WaitForFinish(-1));
    EXPECT_TRUE(worker.IsFailed());
    // An int carries no message, so only the part that names the thread is looked for.
    EXPECT_NE(worker.GetErrorText().find("Thread [odd]("), std::string::npos) << worker.GetErrorText();
}

// A failure whose copy cannot be made, as when memory runs out while the thread keeps it.
class uncopyable_failure_t : public exc::runtime_exc_t {
public:
    uncopyable_failure_t() : exc::runtime_exc_t("lost with its copy") {}
    // Keeping a failure takes a copy of it, so throwing here makes the keeping fail while the
    // body's own exception is being handled.
    boost::shared_ptr<exc::exc_base_t> Clone() const override { throw std::bad_alloc(); }
};

TEST(WorkerThread, AFailureThatCannotBeKeptStillLeavesTheThreadFailed) {
    logging::log_capture_t capture;
    synch::thread_t worker([] { throw uncopyable_failure_t(); }, "producer");
    ASSERT_TRUE(worker.WaitForFinish(-1));
    EXPECT_TRUE(worker.IsFailed());
    try {
        worker.RethrowIfFailed();
        ADD_FAILURE() << "a failed thread looked finished";
    } catch (const exc::runtime_exc_t& e) {
        // The original text went with the copy. What is thrown is the thread's substitute text,
        // which still gives name and id.
        EXPECT_EQ(std::string(e.what()), "Thread [producer](" + std::to_string(worker.GetThreadId()) +
                                             ") failed; its failure could not be kept.");
    }
}

TEST(WorkerThread, WaitOrThrowTimeOut) {
    Gate gate;
    synch::thread_t worker([gate] { gate.Pass(); }, "slow worker");
    try {
        worker.WaitOrThrow(10);
        FAIL() << "no exception";
    } catch (const exc::runtime_exc_t& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Thread not finished within [10] milliseconds.\n--tr:Failed to wait for thread [" +
                      std::to_string(worker.GetThreadId()) + "](slow worker) to finish.");
    }
    // The time-out left the thread running. It has to be let through before the scope ends,
    // because the destructor waits for it without a limit.
    gate.Open();
    EXPECT_NO_THROW(worker.WaitOrThrow(-1));
}

TEST(WorkerThread, KernelKeepsFifteenBytesOfTheName) {
    Gate gate;
    std::atomic<pid_t> tid{0};
    synch::thread_t worker(
        [gate, &tid] {
            tid = static_cast<pid_t>(syscall(SYS_gettid));
            gate.Pass();
        },
        "Mongo oplog backup");
    // The id becomes non-zero only once the body runs, and the path that ReadComm opens is built
    // from it.
    while (tid.load() == 0)
        synch::Sleep(1);
    // The name is set right after the start; wait for it rather than race it.
    std::string comm;
    // Gives up after 1000 tries of about a millisecond each. The full name has 18 characters, of
    // which the first 15 remain: "Mongo oplog bac".
    for (int i = 0; i < 1000 && comm != "Mongo oplog bac"; ++i) {
        comm = ReadComm(tid);
        if (comm != "Mongo oplog bac") synch::Sleep(1);
    }
    EXPECT_EQ(comm, "Mongo oplog bac");
    EXPECT_EQ(worker.GetName(), "Mongo oplog backup");
    gate.Open();
}

TEST(WorkerThread, SharesTheCreatorsStopEventForItsRun) {
    const auto registry = synch::CStopEvtCollection::Instance();
    const auto evt = boost::make_shared<synch::CStopEvt>(false);
    registry->SetCurrentThreadStopEvt(evt);
    boost::shared_ptr<synch::CStopEvt> seen;
    {
        // The worker lives in a block of its own, so its thread is joined before seen is read
        // below.
        synch::thread_t worker([&seen, registry] { seen = registry->GetCurrentThreadStopEvt(); }, "child");
    }
    EXPECT_EQ(seen.get(), evt.get());

    registry->UnregisterCurrentThread();
    // Starts from a non-null value, so that the null expected below can only come from the second
    // worker having stored it.
    seen = evt;
    {
        synch::thread_t worker([&seen, registry] { seen = registry->GetCurrentThreadStopEvt(); }, "orphan");
    }
    EXPECT_FALSE(seen);
}

TEST(WorkerThread, InheritsTheCreatorsContext) {
    const auto mine = synch::CThreadContext::GetCurrent();
    mine->SetWorkloadOwner(1234);
    mine->SetRestricted();
    boost::shared_ptr<synch::CThreadContext> parent;
    bool restricted = false;
    boost::optional<uint64_t> owner;
    {
        synch::thread_t worker(
            [&] {
                const auto context = synch::CThreadContext::GetCurrent();
                parent = context->GetParent();
                restricted = context->IsRestricted();
                owner = context->GetWorkloadOwner();
            },
            "inheriting");
    }
    // The context belongs to the test's thread and outlives this test, so the owner is taken off
    // again. The worker stored its own copy of the number, which this does not change.
    mine->ClearWorkloadOwner();
    EXPECT_EQ(parent, mine);
    EXPECT_TRUE(restricted);
    ASSERT_TRUE(owner);
    EXPECT_EQ(*owner, 1234u);
}

TEST(WorkerThread, ControllerStopsTheWorkerThroughTheSharedPort) {
    const auto port = boost::make_shared<synch::completion_port_t>();
    synch::thread_t worker(
        [port] {
            while (!port->IsCompleted())
                synch::Sleep(1);
        },
        "Mongo oplog backup", port);
    // The body polls the port and returns normally once it is completed, so the text found
    // afterwards is the controller's and not that of an exception.
    if (!port->IsCompleted()) port->Fail("Stopped by API request.");
    ASSERT_TRUE(worker.WaitForFinish(-1));
    EXPECT_EQ(worker.GetErrorText(), "Stopped by API request.");
    EXPECT_EQ(worker.GetCompletionPort(), port);
}

TEST(WorkerThread, DestroyedFromItsOwnFunctionNeitherJoinsNorBlocks) {
    struct Shared {
        std::unique_ptr<synch::thread_t> self;
        Gate started;
        Gate done;
        std::atomic<pid_t> tid{0};
    };
    auto shared = std::make_shared<Shared>();
    shared->self = std::make_unique<synch::thread_t>(
        [shared] {
            shared->tid = static_cast<pid_t>(syscall(SYS_gettid));
            // The body may start before the assignment to self has finished. Without this gate it
            // could reset a pointer that is still empty, and the object would then not be
            // destroyed on its own thread.
            shared->started.Pass();
            shared->self.reset();  // would deadlock if it joined itself
            shared->done.Open();
        },
        "self-destroying");
    shared->started.Open();
    EXPECT_TRUE(shared->done.open->Wait(-1));
    // Nobody joins the detached thread: wait until the kernel has ended it, so that it does not
    // outlive the test.
    const std::string task = "/proc/self/task/" + std::to_string(shared->tid.load());
    for (int i = 0; i < 10000 && std::filesystem::exists(task); ++i)
        synch::Sleep(1);
    EXPECT_FALSE(std::filesystem::exists(task));
}

TEST(WorkerThread, TerminateUnwindsSetsFinishedAndJoinsOnce) {
    std::atomic<bool> unwound{false};
    // Its destructor runs only if cancelling the thread unwinds the stack, so the flag proves that
    // the body's locals were cleaned up.
    struct Unwind {
        std::atomic<bool>& flag;
        ~Unwind() { flag = true; }
    };
    Gate running;
    auto worker = std::make_unique<synch::thread_t>(
        [&unwound, running] {
            Unwind guard{unwound};
            // Opened after the guard exists, so that Terminate cannot strike before there is
            // something to unwind. The loop below then waits in pause, which is a cancellation
            // point.
            running.Open();
            for (;;)
                pause();
        },
        "terminated");
    running.Pass();
    worker->Terminate();
    EXPECT_TRUE(unwound);
    EXPECT_TRUE(worker->WaitForFinish(0));
    EXPECT_FALSE(worker->IsRunning());
    EXPECT_FALSE(worker->IsFailed());
    try {
        worker->Terminate();
        FAIL() << "no exception";
    } catch (const exc::runtime_exc_t& e) {
        EXPECT_STREQ(e.what(), "Cannot terminate thread: m_ptr_boost_thread not set.");
    }
    worker.reset();  // must not join a second time
}

TEST(WorkerThread, JoinWaitsForTheEndOnceAndNeverRethrows) {
    // A running thread: Join returns only after the function has ended.
    {
        Gate gate;
        std::atomic<bool> ended{false};
        synch::thread_t worker(
            [gate, &ended] {
                gate.Pass();
                ended = true;
            },
            "joined while running");
        // Join blocks the test's thread, so another thread has to open the gate.
        std::thread opener([gate] { gate.Open(); });
        worker.Join();
        EXPECT_TRUE(ended);
        EXPECT_FALSE(worker.IsRunning());
        // A std::thread that is still joinable when destroyed ends the process.
        opener.join();
        worker.Join();  // a second call does nothing
    }
    // An ended thread, and one whose function failed: the failure stays in the port.
    {
        logging::log_capture_t capture;
        synch::thread_t worker([] { throw exc::runtime_exc_t("lost"); }, "failed before join");
        ASSERT_TRUE(worker.WaitForFinish(-1));
        EXPECT_NO_THROW(worker.Join());
        EXPECT_NO_THROW(worker.Join());
        EXPECT_TRUE(worker.IsFailed());
        EXPECT_THROW(worker.RethrowIfFailed(), exc::runtime_exc_t);
    }
    // After Terminate there is nothing left to join.
    {
        Gate running;
        synch::thread_t worker(
            [running] {
                running.Open();
                for (;;)
                    pause();
            },
            "terminated before join");
        // Waits until the body is in its loop, so that a started function is cancelled.
        running.Pass();
        worker.Terminate();
        EXPECT_NO_THROW(worker.Join());
    }
}

TEST(WorkerThread, JoinFromTheThreadsOwnFunctionReturnsAtOnce) {
    struct Shared {
        std::unique_ptr<synch::thread_t> worker;
        Gate constructed;
        std::atomic<bool> returnedFromJoin{false};
    };
    Shared shared;
    shared.worker = std::make_unique<synch::thread_t>(
        [&shared] {
            // Holds the body until shared.worker has been assigned, since the next line goes
            // through that pointer.
            shared.constructed.Pass();
            shared.worker->Join();  // would wait for itself for ever
            shared.returnedFromJoin = true;
        },
        "joins itself");
    shared.constructed.Open();
    // The worker's call on itself left the thread joinable, so this one really joins, and the flag
    // can be checked right after it.
    shared.worker->Join();  // the owner's join still waits for the end
    EXPECT_TRUE(shared.returnedFromJoin);
    EXPECT_FALSE(shared.worker->IsFailed()) << shared.worker->GetErrorText();
    shared.worker.reset();
}

TEST(WorkerThread, WorkloadCountersForgetTheThread) {
    auto& set4 = workload::CWorkloadCounters::Instance().Set(4);
    // The counters are one instance for the process, so the count is compared with its value
    // before the worker rather than with a fixed number.
    const size_t before = set4.CounterCount();
    {
        synch::thread_t worker(
            [] {
                workload::CWorkloadCounters::Instance().StartFileRead();
                workload::CWorkloadCounters::Instance().StopFileRead(10);
            },
            "reader");
    }
    EXPECT_EQ(set4.CounterCount(), before);
}

struct ScopeRecord {
    static inline std::string role;
    static inline uint64_t parent = 0;
    static inline std::atomic<int> open{0};
};

std::shared_ptr<void> RecordingOpener(const std::string& role, uint64_t parentThreadId) {
    ScopeRecord::role = role;
    ScopeRecord::parent = parentThreadId;
    ++ScopeRecord::open;
    // A shared_ptr made from nullptr with a deleter still runs that deleter when its last copy
    // goes, so the count falls exactly when the holder releases the scope.
    return std::shared_ptr<void>(nullptr, [](void*) { --ScopeRecord::open; });
}

TEST(WorkerThread, HigherLayerScopeSpansTheRun) {
    synch::SetThreadScopeOpener(&RecordingOpener);
    int openDuringRun = 0;
    {
        synch::thread_t worker([&openDuringRun] { openDuringRun = ScopeRecord::open.load(); }, "monitored");
    }
    // The opener is a process-wide setting; it is removed after the worker has been joined, so
    // that later tests start their threads without it.
    synch::SetThreadScopeOpener(nullptr);
    // One scope was open while the body ran and none is left after the join: it was opened before
    // the body and closed by the end of the thread.
    EXPECT_EQ(openDuringRun, 1);
    EXPECT_EQ(ScopeRecord::open.load(), 0);
    EXPECT_EQ(ScopeRecord::role, "monitored");
    EXPECT_EQ(ScopeRecord::parent, synch::GetCurrentThreadId());
}

TEST(WorkerThread, RefusesAMissingFunction) {
    EXPECT_THROW(synch::thread_t(static_cast<synch::thread_t::thread_function_t>(nullptr), nullptr, "none"),
                 exc::runtime_exc_t);
    // Calling an empty function object would throw std::bad_function_call on the new thread; the
    // constructor refuses it on the caller's thread instead.
    EXPECT_THROW(synch::thread_t(std::function<void()>(), "none"), exc::runtime_exc_t);
}

}  // namespace
