#include "posix/async/multi_file_async_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "logging/log_capture.h"
#include "posix/async/testing/aio_support.h"
#include "posix/async/testing/fake_engine.h"
#include "posix/async/unaligned_async_task.h"
#include "posix/files/posix_file.h"
#include "posix/files/testing/file_test_support.h"
#include "tests/support/failure_of.h"
#include "tests/support/temp_dir.h"
#include "threads/testing/await.h"
#include "threads/testing/gate.h"
#include "threads/testing/long_waits.h"

namespace multi_file_reader_test {

using asynctest::counted_task_t;
using asynctest::fake_engine_t;
using io::async::CFileAsyncIoHandle;
using io::async::CMultiFileAsyncReader;
using io::async::SAsyncIoRequestResult;
using testsupport::FailureOf;
using threads_testing::Await;

// The fake engine ignores which file a request addresses.
struct no_file_holder_t : io::async::IFileHandleHolder {
    io::async::IFileHandle* GetHandle() override { return &handle; }
    io::async::IFileHandle handle;
};

// A reader over a fake engine, its port and one bound handle.
struct fixture_t {
    fixture_t(uint32_t maxRequests, uint32_t processors) {
        auto owned = std::make_unique<fake_engine_t>();
        engine = owned.get();
        reader = std::make_shared<CMultiFileAsyncReader>(maxRequests, port, processors, std::move(owned));
        handle = NewHandle();
    }
    // A test that leaves requests in flight ends them here: a reader's destruction waits for them.
    ~fixture_t() {
        if (reader) port->Fail("the test has ended");
    }
    std::shared_ptr<CFileAsyncIoHandle> NewHandle() {
        return std::make_shared<CFileAsyncIoHandle>(std::make_shared<no_file_holder_t>(),
                                                    reader->GetContext(), reader->GetPort());
    }
    boost::shared_ptr<counted_task_t> Read(CFileAsyncIoHandle& on) {
        const auto task = boost::make_shared<counted_task_t>();
        on.Read(buffer, 512, 0, task);
        return task;
    }

    boost::shared_ptr<synch::completion_port_t> port = boost::make_shared<synch::completion_port_t>();
    fake_engine_t* engine = nullptr;
    std::shared_ptr<CMultiFileAsyncReader> reader;
    std::shared_ptr<CFileAsyncIoHandle> handle;
    char buffer[512] = {};
};

TEST(MultiFileAsyncReader, NinthRequestWaitsForACallback) {
    posixtest::CRecordingPerfSink events({9984});
    fixture_t f(8, 2);
    std::vector<boost::shared_ptr<counted_task_t>> tasks;
    for (int i = 0; i < 8; ++i)
        tasks.push_back(f.Read(*f.handle));
    std::atomic<bool> ninthReturned{false};
    std::thread ninth([&] {
        f.Read(*f.handle);
        ninthReturned = true;
    });
    // The ninth caller is inside ReadAsync, and no slot is free for it.
    ASSERT_TRUE(Await([&] { return events.Events().size() == 9; }));
    EXPECT_EQ(f.engine->SubmissionCount(), 8u);
    EXPECT_FALSE(ninthReturned);
    f.engine->Finish(SAsyncIoRequestResult::Succeeded(3, 512));
    ASSERT_TRUE(Await([&] { return ninthReturned.load(); }));
    ninth.join();
    EXPECT_EQ(tasks[3]->Bytes(), 512u);
    ASSERT_EQ(f.engine->SubmissionCount(), 9u);
    // The freed slot went to the ninth request.
    EXPECT_EQ(f.engine->Submissions()[8].index, 3u);
}

TEST(MultiFileAsyncReader, DestructionLetsRequestsInFlightComplete) {
    fixture_t f(8, 2);
    std::vector<boost::shared_ptr<counted_task_t>> tasks;
    for (int i = 0; i < 3; ++i)
        tasks.push_back(f.Read(*f.handle));
    std::atomic<bool> destroying{false};
    std::thread destroyer([&] {
        auto reader = std::move(f.reader);
        destroying = true;
        reader.reset();
    });
    ASSERT_TRUE(Await([&] { return destroying.load(); }));
    for (uint32_t i = 0; i < 3; ++i)
        f.engine->Finish(SAsyncIoRequestResult::Succeeded(i, 100 + i));
    destroyer.join();
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(tasks[i]->Calls(), 1);
        EXPECT_EQ(tasks[i]->Failure(), "");
        EXPECT_EQ(tasks[i]->Bytes(), 100 + i);
    }
}

TEST(MultiFileAsyncReader, FailedProcessorFailsThePortAndEveryHandle) {
    logging::log_capture_t capture;
    fixture_t f(8, 2);
    const auto other = f.NewHandle();
    const auto first = f.Read(*f.handle);
    const auto second = f.Read(*other);
    // A completion for a slot nobody uses breaks the context's rules: the processor that takes it
    // fails.
    f.engine->Finish(SAsyncIoRequestResult::Succeeded(7, 0));
    ASSERT_TRUE(Await([&] { return first->Calls() == 1 && second->Calls() == 1; }));
    EXPECT_EQ(first->Failure(), "Asynchronous request operation has been terminated.");
    EXPECT_EQ(second->Failure(), "Asynchronous request operation has been terminated.");
    EXPECT_TRUE(f.port->IsFailed());
    for (const auto& handle : {f.handle, other}) {
        EXPECT_NE(FailureOf([&] { f.Read(*handle); }).find("Bad async requestId = 7"), std::string::npos);
        EXPECT_NE(FailureOf([&] { handle->WaitForPendingRequests(); }), testsupport::kNoFailure);
    }
    f.reader.reset();
    EXPECT_NE(capture.GetText().find("CAsyncRequestProcessor thread has failed."), std::string::npos);
}

TEST(MultiFileAsyncReader, ResetWaitsForTheTasksAndLeavesTheHandleUnbound) {
    fixture_t f(8, 2);
    f.engine->SetCancelSucceeds(true);
    const auto first = f.Read(*f.handle);
    const auto second = f.Read(*f.handle);
    // Both processors wait in the engine, where no completion of a cancelled request arrives.
    ASSERT_TRUE(Await([&] { return f.engine->Waiting() == 2; }));
    const uint64_t oldId = f.handle->GetFileId();
    f.handle->Reset({}, true);
    EXPECT_EQ(first->Calls(), 1);
    EXPECT_EQ(second->Calls(), 1);
    EXPECT_EQ(first->Failure(), "Asynchronous request operation has been terminated.");
    EXPECT_NE(f.handle->GetFileId(), oldId);
    EXPECT_NE(FailureOf([&] { f.Read(*f.handle); }).find("Cannot read from uninitialized file pointer."),
              std::string::npos);
    EXPECT_NE(FailureOf([&] {
                  f.handle->Write(f.buffer, 1, 0, {});
              }).find("Cannot write to uninitialized file pointer."),
              std::string::npos);
    EXPECT_NE(FailureOf([&] {
                  f.handle->PrepareForWrite(0, 1);
              }).find("Cannot prepare for write for uninitialized file pointer."),
              std::string::npos);
    // Unbound: nothing to wait for.
    f.handle->WaitForPendingRequests();
    // Bound again, it reads under its new id.
    f.handle->Reset(std::make_shared<no_file_holder_t>(), false);
    const auto third = f.Read(*f.handle);
    f.engine->Finish(SAsyncIoRequestResult::Succeeded(f.engine->Submissions().back().index, 512));
    f.handle->WaitForPendingRequests();
    EXPECT_EQ(third->Bytes(), 512u);
}

TEST(MultiFileAsyncReader, RefusesToRunWithoutProcessors) {
    const auto port = boost::make_shared<synch::completion_port_t>();
    EXPECT_NE(FailureOf([&] {
                  CMultiFileAsyncReader(4, port, 0, std::make_unique<fake_engine_t>());
              }).find("Can not create CMultiFileAsyncReader without request processors."),
              std::string::npos);
}

TEST(MultiFileAsyncReader, AlreadyFailedPortTerminatesTheContextAtOnce) {
    const auto port = boost::make_shared<synch::completion_port_t>();
    port->Fail("stopped before the start");
    auto owned = std::make_unique<fake_engine_t>();
    fake_engine_t* engine = owned.get();
    CMultiFileAsyncReader reader(4, port, 1, std::move(owned));
    EXPECT_GE(engine->Terminations(), 1);
}

// Through the native engine: aligned reads as they are, an unaligned one through the bounce task,
// on a file opened for direct I/O.
TEST(MultiFileAsyncReader, NativeReadsEqualPreadAlignedOrNot) {
    ZU_REQUIRE_AIO();
    testsupport::TempDir dir("mfr");
    const std::string bytes = asynctest::RandomBytes(64 * 1024);
    const std::string path = dir.WriteFile("data.bin", bytes);
    const auto port = boost::make_shared<synch::completion_port_t>();
    const auto reader = std::make_shared<CMultiFileAsyncReader>(8, port, 2);
    const auto file = posix::posix_file_t::OpenFile4ReadDirect(path);
    CFileAsyncIoHandle handle(std::make_shared<io::async::OSFileHandleHolder>(file), reader->GetContext(),
                              port);

    asynctest::aligned_buffer_t aligned(8192);
    const auto alignedTask = boost::make_shared<counted_task_t>();
    handle.Read(aligned.data, 8192, 16384, alignedTask);

    char wanted[100];
    const auto innerTask = boost::make_shared<counted_task_t>();
    const filesys::CAlignedBounceBuffer aligner(4096, true);
    const auto unaligned =
        boost::make_shared<io::async::CUnalignedAsyncTask>(5000, 100, wanted, innerTask, aligner);
    const filesys::SAlignedRange& range = unaligned->GetAlignedRange();
    handle.Read(range.buffer, range.length, range.start, unaligned);

    handle.WaitForPendingRequests();
    EXPECT_EQ(alignedTask->Failure(), "");
    EXPECT_EQ(alignedTask->Bytes(), 8192u);
    EXPECT_EQ(std::string(aligned.data, 8192), bytes.substr(16384, 8192));
    EXPECT_EQ(innerTask->Failure(), "");
    EXPECT_EQ(innerTask->Bytes(), 100u);
    EXPECT_EQ(std::string(wanted, 100), bytes.substr(5000, 100));
}

// A failed processor fails the port, whose sink terminates the context on that processor's thread
// and tells the tasks in flight there. A task that reports its failure to the same port (as a task
// that fails the job it belongs to does) returns, and so does the reader's end.
TEST(MultiFileAsyncReader, ATaskToldByTheTerminationMayFailThePortItself) {
    fixture_t f(8, 2);
    struct port_failing_task_t : counted_task_t {
        boost::shared_ptr<synch::completion_port_t> port;
        std::atomic<bool> returned{false};
        void Failed(const std::exception& e) override {
            port->SetFailed(e);
            counted_task_t::Failed(e);
            returned = true;
        }
    };
    const auto task = boost::make_shared<port_failing_task_t>();
    task->port = f.port;
    f.handle->Read(f.buffer, 512, 0, task);
    // A completion for a slot nobody uses: the processor that takes it fails.
    f.engine->Finish(SAsyncIoRequestResult::Succeeded(7, 0));
    ASSERT_TRUE(threads_testing::AwaitFlag(task->returned))
        << "the task's failure of the port never returned";
    EXPECT_EQ(task->Calls(), 1);
    EXPECT_EQ(task->Failure(), "Asynchronous request operation has been terminated.");
    EXPECT_TRUE(f.port->IsFailed());
    std::atomic<bool> ended{false};
    std::thread ender([&] {
        f.handle.reset();
        f.reader.reset();
        ended = true;
    });
    ASSERT_TRUE(threads_testing::AwaitFlag(ended));
    ender.join();
}

// A task of the context that waits for the requests of a file (its own or another's) would wait on
// the very thread that has to tell them: with one processor, for good. The wait is refused at once
// with a text, and a Reset that would wait is refused before it terminates anything: the file stays
// bound under its id and its read completes as it would have.
TEST(MultiFileAsyncReader, AWaitForRequestsInsideATaskIsRefused) {
    struct Case {
        const char* name;
        bool reset;  // Reset(empty, true), else WaitForPendingRequests
    };
    for (const Case& c : {Case{"waiting for the requests", false}, Case{"a reset that waits", true}}) {
        SCOPED_TRACE(c.name);
        fixture_t f(8, 1);
        const auto other = f.NewHandle();
        const uint64_t otherId = other->GetFileId();
        std::string failure;
        std::atomic<bool> returned{false};
        const auto task = boost::make_shared<asynctest::acting_task_t>();
        task->inside = [&] {
            failure = FailureOf([&] {
                if (c.reset)
                    other->Reset({}, true);
                else
                    other->WaitForPendingRequests();
            });
            returned = true;
        };
        f.handle->Read(f.buffer, 512, 0, task);
        const auto otherRead = f.Read(*other);
        f.engine->Finish(SAsyncIoRequestResult::Succeeded(0, 512));
        const bool refusedAtOnce = threads_testing::AwaitFlag(returned);
        if (!refusedAtOnce) f.reader->GetContext()->TerminateAll();
        ASSERT_TRUE(refusedAtOnce) << "the wait inside the task did not return";
        EXPECT_NE(failure.find("the calling thread is telling a task of the same context"), std::string::npos)
            << failure;
        EXPECT_EQ(other->GetFileId(), otherId);
        EXPECT_EQ(otherRead->Calls(), 0) << "the refused reset terminated the read";
        f.engine->Finish(SAsyncIoRequestResult::Succeeded(1, 512));
        ASSERT_TRUE(Await([&] { return otherRead->Calls() == 1; }));
        EXPECT_EQ(otherRead->Failure(), "");
        // Outside the tasks, the wait works.
        other->WaitForPendingRequests();
    }
}

// A task that reads on while every slot is in use (its own request's among them) waits for a slot
// as any caller does while another thread can free one: another processor completing a read in
// flight. Where no other thread can (the only processor, or every processor in such a task), it is
// refused at once with a text instead of waiting for good; a task that was not refused goes on once
// the refused one has returned.
TEST(MultiFileAsyncReader, AReadInsideATaskWithEverySlotInUseWaitsUnlessNothingCanFreeOne) {
    struct Case {
        const char* name;
        uint32_t processors;
        bool bothReadOn;  // the task of the other read in flight reads on as well
        int fewestRefused;
        int mostRefused;
    };
    for (const Case& c :
         {Case{"another processor completes the read in flight", 2, false, 0, 0},
          Case{"the only processor", 1, false, 1, 1}, Case{"both processors in such tasks", 2, true, 1, 2}}) {
        SCOPED_TRACE(c.name);
        posixtest::CRecordingPerfSink events({9984});
        fixture_t f(2, c.processors);
        struct reading_on_t {
            std::atomic<bool> returned{false};
            std::string failure;
            boost::shared_ptr<counted_task_t> next;
        };
        reading_on_t on[2];
        auto readingOn = [&](reading_on_t& state) {
            const auto task = boost::make_shared<asynctest::acting_task_t>();
            task->inside = [&f, &state] {
                state.failure = FailureOf([&] { state.next = f.Read(*f.handle); });
                state.returned = true;
            };
            return task;
        };
        const auto first = readingOn(on[0]);
        f.handle->Read(f.buffer, 512, 0, first);
        boost::shared_ptr<counted_task_t> second;
        if (c.bothReadOn) {
            second = readingOn(on[1]);
            f.handle->Read(f.buffer, 512, 512, second);
        } else {
            second = f.Read(*f.handle);
            on[1].returned = true;
        }
        f.engine->Finish(SAsyncIoRequestResult::Succeeded(0, 512));
        ASSERT_TRUE(Await([&] { return events.Events().size() == 3; }));
        if (c.processors == 2) f.engine->Finish(SAsyncIoRequestResult::Succeeded(1, 512));
        const bool answered =
            threads_testing::AwaitFlag(on[0].returned) && threads_testing::AwaitFlag(on[1].returned);
        if (!answered) f.reader->GetContext()->TerminateAll();
        ASSERT_TRUE(answered) << "a read inside a task waited for good";
        int refused = 0;
        for (const reading_on_t& state : on) {
            if (&state != &on[0] && !c.bothReadOn) continue;
            if (!state.next) {
                ++refused;
                EXPECT_NE(state.failure.find("every request slot is in use"), std::string::npos)
                    << state.failure;
                continue;
            }
            EXPECT_EQ(state.failure, "<no failure>");
            // It went to a slot freed meanwhile, and completes as any read.
            f.engine->Finish(SAsyncIoRequestResult::Succeeded(f.engine->Submissions().back().index, 512));
            ASSERT_TRUE(Await([&] { return state.next->Calls() == 1; }));
            EXPECT_EQ(state.next->Failure(), "");
        }
        EXPECT_GE(refused, c.fewestRefused);
        EXPECT_LE(refused, c.mostRefused);
        ASSERT_TRUE(Await([&] { return first->Calls() == 1; }));
        EXPECT_TRUE(c.processors == 1 || Await([&] { return second->Calls() == 1; }));
    }
}

// The last reference to a task may drop on the processor that told it, after its slot was freed, and
// what drops with it may read on while every slot is in use again: the processor holds no slot then,
// but completes nothing while it waits either. It waits while another processor can complete a read
// in flight, and is refused at once with a text where it is the only one.
TEST(MultiFileAsyncReader, AReadAsATaskIsLetGoWithEverySlotInUseWaitsUnlessNothingCanFreeOne) {
    struct Case {
        const char* name;
        uint32_t processors;
        bool refused;
    };
    for (const Case& c : {Case{"another processor completes the read in flight", 2, false},
                          Case{"the only processor", 1, true}}) {
        SCOPED_TRACE(c.name);
        fixture_t f(2, c.processors);
        struct reading_on_t {
            std::atomic<bool> firstWent{false};
            std::atomic<bool> returned{false};
            std::string failure;
            boost::shared_ptr<counted_task_t> first;
            boost::shared_ptr<counted_task_t> second;
        } on;
        // Reads on twice as it goes: the first read takes the slot its own request freed.
        struct reading_when_let_go_t : counted_task_t {
            fixture_t* f = nullptr;
            reading_on_t* on = nullptr;
            ~reading_when_let_go_t() override {
                on->failure = FailureOf([this] {
                    on->first = f->Read(*f->handle);
                    on->firstWent = true;
                    on->second = f->Read(*f->handle);
                });
                on->returned = true;
            }
        };
        {
            const auto task = boost::make_shared<reading_when_let_go_t>();
            task->f = &f;
            task->on = &on;
            f.handle->Read(f.buffer, 512, 0, task);
        }
        const auto inFlight = f.Read(*f.handle);
        f.engine->Finish(SAsyncIoRequestResult::Succeeded(0, 512));
        if (!c.refused) {
            ASSERT_TRUE(threads_testing::AwaitFlag(on.firstWent));
            f.engine->Finish(SAsyncIoRequestResult::Succeeded(1, 512));
        }
        const bool answered = threads_testing::AwaitFlag(on.returned);
        if (!answered) f.reader->GetContext()->TerminateAll();
        ASSERT_TRUE(answered) << "a read as a task was let go waited for good";
        ASSERT_NE(on.first, nullptr);
        if (c.refused) {
            EXPECT_NE(on.failure.find("every request slot is in use"), std::string::npos) << on.failure;
            EXPECT_EQ(on.second, nullptr);
            f.engine->Finish(SAsyncIoRequestResult::Succeeded(1, 512));
        } else {
            EXPECT_EQ(on.failure, "<no failure>");
            ASSERT_NE(on.second, nullptr);
            f.engine->Finish(SAsyncIoRequestResult::Succeeded(1, 512));
            ASSERT_TRUE(Await([&] { return on.second->Calls() == 1; }));
        }
        f.engine->Finish(SAsyncIoRequestResult::Succeeded(0, 512));
        ASSERT_TRUE(Await([&] { return inFlight->Calls() == 1 && on.first->Calls() == 1; }));
        EXPECT_EQ(inFlight->Failure(), "");
        EXPECT_EQ(on.first->Failure(), "");
    }
}

// A processor that does not end in time at the reader's end (a task it tells takes its time) is let
// go, so that the end returns within its bound instead of joining the thread without one; the
// thread finishes the task and ends by itself.
TEST(MultiFileAsyncReader, AProcessorThatDoesNotEndInTimeIsLetGo) {
    threads_testing::CScopedLongWaits waits(1);
    waits.Keep(1814400000);  // the processors' idle wait
    logging::log_capture_t capture;
    fixture_t f(8, 1);
    const std::weak_ptr<io::async::CAsyncIoContext> context = f.reader->GetContext();
    const threads_testing::CGate go;
    struct slow_task_t : counted_task_t {
        threads_testing::CGate go;
        std::atomic<bool> entered{false};
        void Complete(uint64_t bytes) override {
            entered = true;
            go.Pass();
            counted_task_t::Complete(bytes);
        }
    };
    const auto task = boost::make_shared<slow_task_t>();
    task->go = go;
    f.handle->Read(f.buffer, 512, 0, task);
    f.engine->Finish(SAsyncIoRequestResult::Succeeded(0, 512));
    ASSERT_TRUE(threads_testing::AwaitFlag(task->entered));
    std::atomic<bool> ended{false};
    std::thread ender([&] {
        f.reader.reset();
        ended = true;
    });
    const bool endedInTime = threads_testing::AwaitFlag(ended);
    go.Open();
    ender.join();
    EXPECT_TRUE(endedInTime) << "the end joined a processor without a bound";
    EXPECT_NE(capture.GetText().find("CAsyncRequestProcessor destruction has failed."), std::string::npos);
    ASSERT_TRUE(Await([&] { return task->Calls() == 1; }));
    f.handle.reset();
    f.port.reset();
    EXPECT_TRUE(Await([&] { return context.expired(); })) << "the processor did not end";
}

// The last reference to a reader may sit in a task told on one of its own processors (the task
// holds the reader and the file's handle), and drop in the task's Complete or when the context lets
// the task go; or in a task told on the thread that terminates its file, where the kernel gave the
// request back at once. The ends of the handle and the reader there wait neither for that thread nor
// for another processor (which waits for the request being delivered), nor for another read of the
// file that only this processor could complete: the drop returns at once, nothing is logged as
// failed, the other read is told it was terminated, and the processors leave the engine by
// themselves once the context is idle.
TEST(MultiFileAsyncReader, TheLastReferenceMayDropOnAThreadTellingItsTasks) {
    enum class drop_t { inComplete, whenLetGo, onTheTerminatingThread };
    struct Case {
        const char* name;
        drop_t drop;
        uint32_t processors;
    };
    for (const Case& c :
         {Case{"in its Complete", drop_t::inComplete, 2}, Case{"when it is let go", drop_t::whenLetGo, 1},
          Case{"on the thread terminating its file", drop_t::onTheTerminatingThread, 2}}) {
        SCOPED_TRACE(c.name);
        threads_testing::CScopedLongWaits waits(1);
        waits.Keep(1814400000);  // the processors' idle wait: the engine's end must wake them
        logging::log_capture_t capture;
        fixture_t f(8, c.processors);
        const bool terminating = c.drop == drop_t::onTheTerminatingThread;
        f.engine->SetCancelSucceeds(terminating);
        const auto dropped = std::make_shared<std::atomic<bool>>(false);
        struct holding_task_t : counted_task_t {
            std::shared_ptr<CMultiFileAsyncReader> reader;
            std::shared_ptr<CFileAsyncIoHandle> handle;
            std::shared_ptr<std::atomic<bool>> dropped;
            bool whenTold = true;
            void Drop() {
                handle.reset();
                reader.reset();
                *dropped = true;
            }
            void Complete(uint64_t bytes) override {
                counted_task_t::Complete(bytes);
                if (whenTold) Drop();
            }
            void Failed(const std::exception& e) override {
                counted_task_t::Failed(e);
                if (whenTold) Drop();
            }
            ~holding_task_t() override {
                if (!whenTold) Drop();
            }
        };
        const std::weak_ptr<io::async::CAsyncIoContext> context = f.reader->GetContext();
        const uint64_t fileId = f.handle->GetFileId();
        const auto other = boost::make_shared<counted_task_t>();
        {
            const auto task = boost::make_shared<holding_task_t>();
            task->dropped = dropped;
            task->whenTold = c.drop != drop_t::whenLetGo;
            f.handle->Read(f.buffer, 512, 0, task);
            f.handle->Read(f.buffer, 512, 512, other);
            task->handle = std::move(f.handle);
            task->reader = std::move(f.reader);
            // Only the context holds the task now.
        }
        ASSERT_TRUE(Await([&] { return f.engine->Waiting() == static_cast<int>(c.processors); }));
        std::thread terminator;
        if (terminating)
            terminator =
                std::thread([held = context.lock(), fileId] { held->TerminateFileRequests(fileId); });
        else
            f.engine->Finish(SAsyncIoRequestResult::Succeeded(0, 512));
        ASSERT_TRUE(threads_testing::AwaitFlag(*dropped)) << "the reader's end waited on its own processor";
        // The other read was terminated by the handle's end; its completion still reaches its task.
        if (!terminating) f.engine->Finish(SAsyncIoRequestResult::Succeeded(1, 512));
        ASSERT_TRUE(Await([&] { return other->Calls() == 1; }));
        EXPECT_EQ(other->Failure(), "Asynchronous request operation has been terminated.");
        if (terminator.joinable()) terminator.join();
        // The port's sink keeps the context, and with it the engine: the end of the idle context woke
        // the processors out of the engine.
        ASSERT_TRUE(Await([&] { return f.engine->Terminations() == 1 && f.engine->Waiting() == 0; }))
            << "the processors did not end";
        EXPECT_EQ(capture.GetText().find("destruction has failed"), std::string::npos) << capture.GetText();
        EXPECT_EQ(waits.CountOf(60000), 0u) << "a processor was waited for";
        // Each processor holds the context to the end of its thread, and the port's sink holds it too.
        f.port.reset();
        EXPECT_TRUE(Await([&] { return context.expired(); })) << "a processor did not end";
    }
}

}  // namespace multi_file_reader_test
