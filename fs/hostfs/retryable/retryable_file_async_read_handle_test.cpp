#include "fs/hostfs/retryable/retryable_file_async_read_handle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/make_shared.hpp>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/exc/runtime_exc.h"
#include "fs/hostfs/hostfs_file_async_read_handle.h"
#include "logging/log_capture.h"
#include "posix/async/testing/aio_support.h"
#include "posix/async/testing/fake_engine.h"
#include "tests/support/failure_of.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "threads/events/manual_reset_event.h"
#include "threads/synch/timing.h"
#include "threads/testing/await.h"

namespace retryable_async_handle_test {

using fslib::async_read_task_ptr_t;
using fslib::hostfs::retryable::CRetryableFileAsyncReadHandle;
using fslib::hostfs::retryable::reopenable_handle_ptr_t;
using fslib::hostfs::retryable::retry_queue_t;
using testsupport::FailureOf;

// What the fake inner handles were asked, shared by every handle the opener makes. The test ends the
// reads; a handle that goes away fails what it still has in flight, as the host handle does.
class inner_state_t {
public:
    struct read_t {
        uint64_t offset;
        async_read_task_ptr_t task;  // empty once its telling began
        bool told = false;           // set once its task returned
    };

    void Submit(uint64_t offset, const async_read_task_ptr_t& task) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (throwOnRead) throw exc::runtime_exc_t("submission refused");
        m_reads.push_back({offset, task});
        m_changed.notify_all();
        // A processor may complete a read before its submission has returned.
        m_changed.wait(lock, [&] { return !m_holdSubmissions; });
    }
    void HoldSubmissions(bool hold) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_holdSubmissions = hold;
        m_changed.notify_all();
    }
    // Waits until the nth read (from 0) was submitted, and gives its offset.
    uint64_t WaitForRead(size_t n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_reads.size() > n; });
        return m_reads[n].offset;
    }
    void Complete(size_t n, uint64_t bytes) {
        Take(n)->Complete(bytes);
        MarkTold(n);
    }
    void Fail(size_t n, const std::string& text) {
        Take(n)->Failed(exc::runtime_exc_t(text));
        MarkTold(n);
    }
    void FailAllOutstanding(const std::string& text) {
        for (;;) {
            async_read_task_ptr_t task;
            size_t n = 0;
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                for (size_t i = 0; i < m_reads.size() && !task; ++i)
                    if (m_reads[i].task) {
                        task = std::move(m_reads[i].task);
                        n = i;
                    }
            }
            if (!task) return;
            task->Failed(exc::runtime_exc_t(text));
            MarkTold(n);
        }
    }
    // As the host handle's: a read counts as done once its task has returned.
    void WaitNoneOutstanding() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] {
            for (const auto& read : m_reads)
                if (!read.told) return false;
            return true;
        });
    }
    size_t Reads() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_reads.size();
    }

    std::atomic<int> opens{0}, reopens{0}, closes{0}, waitAlls{0};
    std::atomic<bool> reopenFails{false}, throwOnRead{false};

private:
    async_read_task_ptr_t Take(size_t n) {
        WaitForRead(n);
        const std::lock_guard<std::mutex> lock(m_mutex);
        return std::move(m_reads[n].task);
    }
    void MarkTold(size_t n) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_reads[n].told = true;
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<read_t> m_reads;
    bool m_holdSubmissions = false;
};

class fake_inner_t : public fslib::hostfs::IReopenableAsyncReadHandle {
public:
    explicit fake_inner_t(std::shared_ptr<inner_state_t> state) : m_state(std::move(state)) {}
    ~fake_inner_t() override {
        m_state->FailAllOutstanding("inner handle closed");
        ++m_state->closes;
    }
    std::string GetPath() override { return "\\\\share\\file"; }
    uint32_t GetAlignment() override { return 4096; }
    void WaitAll() override {
        ++m_state->waitAlls;
        m_state->WaitNoneOutstanding();
    }
    void ReadAsync(void*, size_t, fslib::stream_size_t offset, const async_read_task_ptr_t& task) override {
        m_state->Submit(offset, task);
    }
    // As the host handle's, it waits for the reads of the file it lets go.
    void Reopen(const std::string&, bool) override {
        ++m_state->reopens;
        m_state->WaitNoneOutstanding();
        if (m_state->reopenFails) throw exc::runtime_exc_t("share still gone");
    }

private:
    std::shared_ptr<inner_state_t> m_state;
};

// A tick clock whose sleeps are counted and, while the gate is shut, hold the sleeper until the test
// opens it: the retry thread can be kept inside its wait, holding the handle's lock. A sleep that an
// event may end (the retry thread's pauses) also ends when that event is set, as a real one does.
class gated_clock_t : public synch::ITickClock {
public:
    uint32_t GetTickCountMs() override { return 1000; }
    void Sleep(int32_t) override {
        Count();
        m_open->Wait(-1);
    }
    bool SleepUnlessSet(int32_t, const boost::shared_ptr<posix::posix_manual_reset_event_t>& wake) override {
        Count();
        bool timedOut = false;
        posix::WaitForMultipleEvents({m_open, wake}, -1, &timedOut);
        return wake->IsSet();
    }
    void Shut() { m_open->Reset(); }
    // The gate shuts by itself as the nth sleep (from 1) begins: the sleeps before it pass.
    void ShutFrom(int n) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_shutFrom = n;
    }
    void Open() { m_open->Set(); }
    bool IsOpen() const { return m_open->IsSet(); }
    void WaitForSleeps(int n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_sleeps >= n; });
    }
    int Sleeps() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_sleeps;
    }

private:
    void Count() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (++m_sleeps == m_shutFrom) m_open->Reset();
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    const boost::shared_ptr<posix::posix_manual_reset_event_t> m_open =
        boost::make_shared<posix::posix_manual_reset_event_t>(true);
    int m_shutFrom = 0;
    int m_sleeps = 0;
};

// A task whose end the test can wait for.
class awaited_task_t : public asynctest::counted_task_t {
public:
    void Complete(uint64_t bytes) override {
        counted_task_t::Complete(bytes);
        Told();
    }
    void Failed(const std::exception& e) override {
        counted_task_t::Failed(e);
        Told();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_told; });
    }

private:
    void Told() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_told = true;
        m_changed.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_told = false;
};

struct fixture_t {
    static constexpr uint32_t kMaxRequests = 8;

    explicit fixture_t(retry_queue_t::time_point_t (*deadline)() = nullptr) {
        auto engine = std::make_unique<asynctest::fake_engine_t>();
        reader = std::make_shared<io::async::CMultiFileAsyncReader>(kMaxRequests, port, 1, std::move(engine));
        fslib::hostfs::retryable::retry_take_deadline_t takeDeadline =
            fslib::hostfs::retryable::DefaultRetryTakeDeadline();
        if (deadline) takeDeadline = deadline;
        handle = std::make_unique<CRetryableFileAsyncReadHandle>(
            "\\\\share\\file", false, reader, 3, 10000,
            [this](const std::string&, bool, const fslib::async_read_ctx_ptr_t&) -> reopenable_handle_ptr_t {
                ++state->opens;
                return std::make_unique<fake_inner_t>(state);
            },
            takeDeadline);
    }
    ~fixture_t() {
        clock.Open();
        handle.reset();
        port->Fail("the test has ended");
    }

    boost::shared_ptr<awaited_task_t> Read(uint64_t offset) {
        auto task = boost::make_shared<awaited_task_t>();
        handle->ReadAsync(buffer, 512, offset, task);
        return task;
    }

    char buffer[512] = {};
    std::shared_ptr<inner_state_t> state = std::make_shared<inner_state_t>();
    gated_clock_t clock;
    synch::CScopedTickClock scopedClock{clock};
    boost::shared_ptr<synch::completion_port_t> port = boost::make_shared<synch::completion_port_t>();
    std::shared_ptr<io::async::CMultiFileAsyncReader> reader;
    std::unique_ptr<CRetryableFileAsyncReadHandle> handle;
};

TEST(RetryableFileAsyncReadHandle, AReadThatFailsOnceIsRetriedAfterOneWaitAndOneReopen) {
    fixture_t f;
    logging::log_capture_t capture;
    const auto task = f.Read(4096);
    f.state->Fail(0, "share dropped");
    EXPECT_EQ(f.state->WaitForRead(1), 4096u);
    EXPECT_EQ(task->Calls(), 0);
    f.state->Complete(1, 512);
    task->Wait();
    EXPECT_EQ(task->Calls(), 1);
    EXPECT_EQ(task->Bytes(), 512u);
    EXPECT_EQ(task->Failure(), "");
    EXPECT_EQ(f.clock.Sleeps(), 1);
    EXPECT_EQ(f.state->reopens, 1);
    EXPECT_EQ(capture.CountLinesWith("HostFs ReadAsync try 0 failed, trying to retry."), 1u)
        << capture.GetText();
    EXPECT_EQ(capture.CountLinesWith("Hostfs async read retrying callback try 1/3"), 1u);
    EXPECT_EQ(capture.CountLinesWith("Hostfs async read reopen [\\\\share\\file] try 0/3"), 1u);
}

// A failure that holds the retry thread inside its wait, two more failures meanwhile: one reopen
// serves all three, and the later failures are taken newest first without waiting again.
TEST(RetryableFileAsyncReadHandle, FailuresOfOneOutageShareOneReopenNewestFirst) {
    fixture_t f;
    const auto first = f.Read(0);
    const auto second = f.Read(512);
    const auto third = f.Read(1024);
    f.clock.Shut();
    f.state->Fail(0, "share dropped");
    f.clock.WaitForSleeps(1);
    f.state->Fail(1, "share dropped");
    f.state->Fail(2, "share dropped");
    f.clock.Open();
    EXPECT_EQ(f.state->WaitForRead(3), 0u);
    EXPECT_EQ(f.state->WaitForRead(4), 1024u);
    EXPECT_EQ(f.state->WaitForRead(5), 512u);
    for (size_t n = 3; n < 6; ++n)
        f.state->Complete(n, 512);
    for (const auto& task : {first, second, third}) {
        task->Wait();
        EXPECT_EQ(task->Calls(), 1);
        EXPECT_EQ(task->Failure(), "");
    }
    EXPECT_EQ(f.clock.Sleeps(), 1);
    EXPECT_EQ(f.state->reopens, 1);
}

// Reads keep failing while the retry thread waits out its delay: more of them are queued than the
// context runs at once (the caller may issue new reads while failed ones wait), and the thread that
// tells each failure must not wait for room, since only the retry thread makes room.
TEST(RetryableFileAsyncReadHandle, FailuresBeyondTheRequestCountNeverHoldTheCompletingThread) {
    fixture_t f;
    constexpr size_t kReads = fixture_t::kMaxRequests + 2;
    std::vector<boost::shared_ptr<awaited_task_t>> tasks;
    for (size_t n = 0; n < kReads; ++n)
        tasks.push_back(f.Read(n * 512));
    f.clock.Shut();
    f.state->Fail(0, "share dropped");
    f.clock.WaitForSleeps(1);
    // One more than the context's request count is queued behind the read the retry thread holds.
    for (size_t n = 1; n < kReads; ++n)
        f.state->Fail(n, "share dropped");
    f.clock.Open();
    for (size_t n = kReads; n < 2 * kReads; ++n)
        f.state->Complete(n, 512);
    for (const auto& task : tasks) {
        task->Wait();
        EXPECT_EQ(task->Calls(), 1);
        EXPECT_EQ(task->Failure(), "");
    }
    EXPECT_EQ(f.clock.Sleeps(), 1);
    EXPECT_EQ(f.state->reopens, 1);
}

TEST(RetryableFileAsyncReadHandle, AReadFailingOnEveryTryIsToldOnce) {
    fixture_t f;
    logging::log_capture_t capture;
    const auto task = f.Read(0);
    for (size_t n = 0; n < 4; ++n)
        f.state->Fail(n, "try " + std::to_string(n) + " failed");
    task->Wait();
    f.handle->WaitAll();
    EXPECT_EQ(f.state->Reads(), 4u);
    EXPECT_EQ(task->Calls(), 1);
    EXPECT_EQ(task->Failure(), "try 3 failed");
    EXPECT_EQ(capture.CountLinesWith("Hostfs ReadAsync last try failed."), 1u) << capture.GetText();
    EXPECT_EQ(capture.CountLinesWith("Hostfs async read retrying callback try 3/3"), 1u);
    EXPECT_EQ(f.state->reopens, 3);
}

TEST(RetryableFileAsyncReadHandle, WaitAllWaitsForTheRetriesToo) {
    fixture_t f;
    const auto task = f.Read(0);
    std::atomic<bool> returned{false};
    f.clock.Shut();
    std::thread waiter([&] {
        f.handle->WaitAll();
        returned = true;
    });
    f.state->Fail(0, "share dropped");
    f.clock.WaitForSleeps(1);
    EXPECT_FALSE(returned);
    f.clock.Open();
    f.state->WaitForRead(1);
    EXPECT_FALSE(returned);
    f.state->Complete(1, 512);
    waiter.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(task->Calls(), 1);
}

TEST(RetryableFileAsyncReadHandle, AFailedReopenClosesTheHandle) {
    fixture_t f;
    logging::log_capture_t capture;
    f.state->reopenFails = true;
    const auto task = f.Read(0);
    const auto queued = f.Read(512);
    f.clock.Shut();
    f.state->Fail(0, "share dropped");
    f.clock.WaitForSleeps(1);
    f.state->Fail(1, "share dropped");
    f.clock.Open();
    task->Wait();
    queued->Wait();
    EXPECT_NE(task->Failure().find("share still gone"), std::string::npos) << task->Failure();
    EXPECT_NE(task->Failure().find("Failed to reopen hostfs file async read handle."), std::string::npos);
    EXPECT_EQ(queued->Failure(), "Hostfs retryable async read handle was terminated");
    EXPECT_EQ(f.state->reopens, 4);
    EXPECT_EQ(FailureOf([&] { f.Read(0); }).substr(0, 40), "Hostfs file async read handle was closed");
    EXPECT_EQ(FailureOf([&] { f.handle->GetAlignment(); }).substr(0, 40),
              "Hostfs file async read handle was closed");
    f.handle->WaitAll();
    EXPECT_EQ(capture.CountLinesWith("CRetryableFileAsyncReadHandle callback retry thread failed."), 1u)
        << capture.GetText();
}

TEST(RetryableFileAsyncReadHandle, DestructionTellsTheQueuedReads) {
    fixture_t f;
    const auto first = f.Read(0);
    const auto second = f.Read(512);
    const auto third = f.Read(1024);
    f.clock.Shut();
    f.state->Fail(0, "share dropped");
    f.clock.WaitForSleeps(1);
    f.state->Fail(1, "share dropped");
    f.state->Fail(2, "share dropped");
    // The end waits for the lock the retry thread holds in its wait, which the end cuts short.
    std::thread ender([&] { f.handle.reset(); });
    f.clock.Open();
    ender.join();
    for (const auto& task : {first, second, third}) {
        EXPECT_EQ(task->Calls(), 1);
        EXPECT_EQ(task->Failure(), "Hostfs retryable async read handle was terminated");
    }
}

// A caller's task that holds the handle for as long as its read runs, as a caller that hands the
// handle to its reads does. It lets go when it is told, or only when it goes itself; what it is
// told goes on to a task the test keeps.
class owning_task_t : public io::io_async_task_t {
public:
    owning_task_t(boost::shared_ptr<CRetryableFileAsyncReadHandle> handle, bool letGoWhenTold,
                  boost::shared_ptr<awaited_task_t> observer)
        : m_handle(std::move(handle)), m_letGoWhenTold(letGoWhenTold), m_observer(std::move(observer)) {}
    void Complete(uint64_t bytes) override {
        m_entered = true;
        if (m_letGoWhenTold) m_handle.reset();
        m_observer->Complete(bytes);
    }
    void Failed(const std::exception& e) override {
        m_entered = true;
        if (m_letGoWhenTold) m_handle.reset();
        m_observer->Failed(e);
    }
    // Whether its telling began (it may still be letting the handle go).
    bool Entered() const { return m_entered; }

private:
    std::atomic<bool> m_entered{false};
    boost::shared_ptr<CRetryableFileAsyncReadHandle> m_handle;
    const bool m_letGoWhenTold;
    boost::shared_ptr<awaited_task_t> m_observer;
};

// Runs what a request processor would, on a thread of its own; false when it did not return (its
// end of the handle waits for the retry thread, which waits for it).
bool OnProcessor(std::function<void()> deliver) {
    const auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread([deliver = std::move(deliver), done] {
        deliver();
        *done = true;
    }).detach();
    return threads_testing::AwaitFlag(*done);
}

// A caller's task that reads on through the handle as it is told, as a caller reading a file in a
// chain of reads does; what the next read is told, or how its submission was refused, is kept.
class reading_on_task_t : public io::io_async_task_t {
public:
    reading_on_task_t(CRetryableFileAsyncReadHandle& handle, char* buffer, uint64_t nextOffset)
        : m_handle(handle), m_buffer(buffer), m_nextOffset(nextOffset) {}
    void Complete(uint64_t) override { ReadOn(); }
    void Failed(const std::exception&) override { ReadOn(); }

    const boost::shared_ptr<awaited_task_t> next = boost::make_shared<awaited_task_t>();
    std::string refusal;

private:
    void ReadOn() {
        refusal = FailureOf([&] { m_handle.ReadAsync(m_buffer, 512, m_nextOffset, next); });
    }
    CRetryableFileAsyncReadHandle& m_handle;
    char* const m_buffer;
    const uint64_t m_nextOffset;
};

// A task told while another thread's WaitAll waits for its read, or while the retry thread waits
// before a reopen that will wait for it, reads on through the handle: its thread returns, and the
// wait or the reopen goes on. Beside a WaitAll the next read is submitted and waited for too; beside
// a reopen it is refused, since the reopen may not begin before this thread has returned.
TEST(RetryableFileAsyncReadHandle, ATaskMayReadOnWhileAnotherThreadWaitsForItsRead) {
    enum class beside_t { waitAll, reopen };
    struct case_t {
        const char* name;
        beside_t beside;
    };
    const case_t cases[] = {
        {"beside another thread's WaitAll", beside_t::waitAll},
        {"beside the retry thread's wait before a reopen", beside_t::reopen},
    };
    const auto run = [](const case_t& c) {
        fixture_t f;
        const auto reading = boost::make_shared<reading_on_task_t>(*f.handle, f.buffer, 4096);
        f.handle->ReadAsync(f.buffer, 512, 0, reading);
        const auto retried = f.Read(512);
        std::atomic<bool> waited{false};
        std::thread waiter;
        if (c.beside == beside_t::waitAll) {
            waiter = std::thread([&] {
                f.handle->WaitAll();
                waited = true;
            });
            ASSERT_TRUE(threads_testing::Await([&] { return f.state->waitAlls == 1; }));
        } else {
            f.clock.Shut();
            f.state->Fail(1, "share dropped");
            f.clock.WaitForSleeps(1);
        }
        // Bounded: a thread stuck behind the wait fails the test instead of hanging it.
        ASSERT_TRUE(OnProcessor([&] { f.state->Complete(0, 512); }));
        if (c.beside == beside_t::waitAll) {
            EXPECT_EQ(reading->refusal, "<no failure>");
            EXPECT_EQ(f.state->WaitForRead(2), 4096u);
            EXPECT_FALSE(waited);
            f.state->Complete(1, 512);
            f.state->Complete(2, 512);
            waiter.join();
            reading->next->Wait();
            EXPECT_EQ(reading->next->Failure(), "");
            EXPECT_EQ(retried->Failure(), "");
        } else {
            EXPECT_EQ(reading->refusal.substr(0, 63),
                      "Hostfs retryable async read handle is reopening its file, which");
            EXPECT_EQ(reading->next->Calls(), 0);
            f.clock.Open();
            EXPECT_EQ(f.state->WaitForRead(2), 512u);
            f.state->Complete(2, 512);
            retried->Wait();
            EXPECT_EQ(retried->Failure(), "");
            EXPECT_EQ(f.state->reopens, 1);
            // Once the reopen is done, the handle reads again for anyone.
            const auto later = f.Read(8192);
            EXPECT_EQ(f.state->WaitForRead(3), 8192u);
            f.state->Complete(3, 512);
            later->Wait();
            EXPECT_EQ(later->Failure(), "");
        }
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        run(c);
    }
}

// The owner's read is read 0, a second read (1) fails and waits for its retry (or is still in flight
// while the retry thread has nothing to do), and only the owning task holds the handle. Wherever
// the last reference drops, the handle ends without waiting for itself or for a thread that waits
// for it: the other read hears of the end and the file is let go.
TEST(RetryableFileAsyncReadHandle, TheLastReferenceMayDropWhereverATaskIsTold) {
    enum class where_t {
        // A reopen fails for good and the retry thread tells the owner.
        retryThreadTellsTheFailure,
        // The retried read completes on a processor before its submission has returned.
        completedWhileItsSubmissionRuns,
        // A processor completes the owner's read while a reopen waits for it.
        completedWhileAReopenWaits,
        // A processor completes the owner's read while the retry thread waits for failures.
        completedWhileTheRetryThreadIdles,
    };
    struct case_t {
        const char* name;
        where_t where;
        bool letGoWhenTold;
    };
    const case_t cases[] = {
        {"the retry thread tells the failure, the task lets go when told",
         where_t::retryThreadTellsTheFailure, true},
        {"the retry thread tells the failure, the task lets go at its end",
         where_t::retryThreadTellsTheFailure, false},
        {"completed while its submission runs, let go when told", where_t::completedWhileItsSubmissionRuns,
         true},
        {"completed while its submission runs, let go at its end", where_t::completedWhileItsSubmissionRuns,
         false},
        {"completed while a reopen waits, let go when told", where_t::completedWhileAReopenWaits, true},
        {"completed while a reopen waits, let go at its end", where_t::completedWhileAReopenWaits, false},
        {"completed while the retry thread idles, let go when told",
         where_t::completedWhileTheRetryThreadIdles, true},
        {"completed while the retry thread idles, let go at its end",
         where_t::completedWhileTheRetryThreadIdles, false},
    };
    // Each case on its own: a handle that hangs in one leaves the others to run.
    const auto run = [](const case_t& c) {
        fixture_t f;
        f.state->reopenFails = c.where == where_t::retryThreadTellsTheFailure;
        const auto owner = boost::make_shared<awaited_task_t>();
        const auto waiting = boost::make_shared<awaited_task_t>();
        {
            const boost::shared_ptr<CRetryableFileAsyncReadHandle> handle(f.handle.release());
            handle->ReadAsync(f.buffer, 512, 0,
                              boost::make_shared<owning_task_t>(handle, c.letGoWhenTold, owner));
            handle->ReadAsync(f.buffer, 512, 512, waiting);
        }
        f.clock.Shut();
        switch (c.where) {
            case where_t::retryThreadTellsTheFailure:
                f.state->Fail(0, "share dropped");
                f.clock.WaitForSleeps(1);
                f.state->Fail(1, "share dropped");
                f.clock.Open();
                break;
            case where_t::completedWhileItsSubmissionRuns:
                f.state->HoldSubmissions(true);
                f.state->Fail(0, "share dropped");
                f.clock.WaitForSleeps(1);
                f.state->Fail(1, "share dropped");
                f.clock.Open();
                f.state->WaitForRead(2);
                ASSERT_TRUE(OnProcessor([&] { f.state->Complete(2, 512); }));
                f.state->HoldSubmissions(false);
                break;
            case where_t::completedWhileAReopenWaits:
                f.state->Fail(1, "share dropped");
                f.clock.WaitForSleeps(1);
                f.clock.Open();
                ASSERT_TRUE(threads_testing::Await([&] { return f.state->reopens == 1; }));
                ASSERT_TRUE(OnProcessor([&] { f.state->Complete(0, 512); }));
                break;
            case where_t::completedWhileTheRetryThreadIdles:
                ASSERT_TRUE(OnProcessor([&] { f.state->Complete(0, 512); }));
                break;
        }
        ASSERT_TRUE(threads_testing::Await([&] { return waiting->Calls() == 1 && f.state->closes == 1; }));
        // Still in flight, the other read fails with the file; waiting for its retry, it hears of the end.
        EXPECT_EQ(waiting->Failure(), c.where == where_t::completedWhileTheRetryThreadIdles
                                          ? "inner handle closed"
                                          : "Hostfs retryable async read handle was terminated");
        ASSERT_TRUE(threads_testing::Await([&] { return owner->Calls() == 1; }));
        if (c.where == where_t::retryThreadTellsTheFailure)
            EXPECT_NE(owner->Failure().find("share still gone"), std::string::npos) << owner->Failure();
        else
            EXPECT_EQ(owner->Bytes(), 512u) << owner->Failure();
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        run(c);
    }
}

// The fake engine, whose next wait can be made to answer nonsense: the processor that waits fails,
// and with it the port.
class failing_engine_t : public asynctest::fake_engine_t {
public:
    int GetEvents(std::vector<io::async::SAsyncIoRequestResult>& results, uint32_t timeoutMs) override {
        const int status = fake_engine_t::GetEvents(results, timeoutMs);
        // Completed without a result.
        if (status == io::async::Completed && m_failNext.exchange(false)) results.clear();
        return status;
    }
    // The processor that takes the next completion fails.
    void FailNextWait() {
        m_failNext = true;
        Finish(io::async::SAsyncIoRequestResult::Succeeded(0, 0));
    }

private:
    std::atomic<bool> m_failNext{false};
};

// Holds a handle until the port fails: a failure sink of the port added before the reader's own,
// run on the thread that failed the port.
class dropping_sink_t : public synch::trigger_sink_t {
public:
    void OnTrigger(bool state) override {
        if (!state) return;
        boost::shared_ptr<CRetryableFileAsyncReadHandle> handle;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            handle = std::move(m_handle);
        }
        handle.reset();
        m_dropped = true;
    }
    void Hold(boost::shared_ptr<CRetryableFileAsyncReadHandle> handle) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_handle = std::move(handle);
    }
    bool Dropped() const { return m_dropped; }

private:
    std::mutex m_mutex;
    boost::shared_ptr<CRetryableFileAsyncReadHandle> m_handle;
    std::atomic<bool> m_dropped{false};
};

// Retrying handles over the host handle and the fake engine: a reopen lets the old file go only once
// the context has told each of its reads, and a read the kernel still holds is told only by a request
// processor of the context, or by a termination of everything.
struct host_fixture_t {
    explicit host_fixture_t(uint32_t processors) {
        port->AddFailedSink(sink);
        auto owned = std::make_unique<failing_engine_t>();
        engine = owned.get();
        reader = std::make_shared<io::async::CMultiFileAsyncReader>(16, port, processors, std::move(owned));
        other = std::make_unique<fslib::hostfs::CHostfsFileAsyncReadHandle>(WriteFile("other.bin"), false,
                                                                            reader);
    }
    // Whatever is left in flight is told first, the other file's reads included. A broken build may
    // leave a reopen waiting for a read that only a thread stuck in a handle's end would tell: the
    // waits for the files' reads are let go, so that the test fails instead of hanging.
    ~host_fixture_t() {
        clock.Open();
        port->Fail("the test has ended");
        for (uint64_t id = 1; id <= 64; ++id)
            reader->GetContext()->DetachFileRequests(id);
        other.reset();
    }

    std::string WriteFile(const std::string& name) { return dir.WriteFile(name, std::string(4 * 4096, 'd')); }
    boost::shared_ptr<CRetryableFileAsyncReadHandle> Open(const std::string& path) {
        return boost::make_shared<CRetryableFileAsyncReadHandle>(path, false, reader, 3, 10000);
    }
    // Reads one aligned block, 4096 bytes at block n, through the handle.
    template <class Handle>
    void Read(Handle& handle, size_t n, const boost::shared_ptr<io::io_async_task_t>& task) {
        handle.ReadAsync(buffer.data + n * 4096, 4096, n * 4096, task);
    }
    // The engine slot of the nth submission (from 0).
    uint32_t Slot(size_t n) {
        EXPECT_TRUE(threads_testing::Await([&] { return engine->SubmissionCount() > n; }));
        return engine->Submissions().at(n).index;
    }
    void Fail(uint32_t slot) {
        engine->Finish(io::async::SAsyncIoRequestResult::Unsuccessful(
            slot, io::async::SAsyncIoRequestResult::Failed,
            boost::make_shared<exc::runtime_exc_t>("share dropped")));
    }
    void Succeed(uint32_t slot) { engine->Finish(io::async::SAsyncIoRequestResult::Succeeded(slot, 4096)); }
    // Whether the context was asked to cancel the read in the slot: a reopen ends the file's reads
    // under the handle's lock, then waits for them to be told.
    bool CancelAsked(uint32_t slot) {
        const std::vector<uint32_t> cancelled = engine->Cancelled();
        return std::find(cancelled.begin(), cancelled.end(), slot) != cancelled.end();
    }

    testsupport::TempDir dir{"retryhost"};
    asynctest::aligned_buffer_t buffer{16 * 4096};
    gated_clock_t clock;
    synch::CScopedTickClock scopedClock{clock};
    boost::shared_ptr<synch::completion_port_t> port = boost::make_shared<synch::completion_port_t>();
    const boost::shared_ptr<dropping_sink_t> sink = boost::make_shared<dropping_sink_t>();
    failing_engine_t* engine = nullptr;
    std::shared_ptr<io::async::CMultiFileAsyncReader> reader;
    // Another file of the same context, read without retries.
    std::unique_ptr<fslib::hostfs::CHostfsFileAsyncReadHandle> other;
};

// Each retrying handle has a read that failed (its retry thread reopens the file and waits, holding
// the handle's lock, for the handle's other read, which the kernel still holds) and is held by one
// thing only, which lets it go where the end must not wait for the retry thread: the task of a read
// of another file told on a request processor, or by a termination of everything that tells it
// before the read the reopen waits for, or a failure sink of the port on the processor that failed.
// That thread returns, and every read hears of the end.
TEST(RetryableFileAsyncReadHandle, TheLastReferenceMayDropInAnotherFilesTaskWhileAReopenWaits) {
    enum class drop_t { taskOnAProcessor, taskInATermination, sinkOnAFailedProcessor };
    struct case_t {
        const char* name;
        uint32_t processors;
        size_t handles;
        drop_t drop;
    };
    const case_t cases[] = {
        {"a task on the only processor of the context", 1, 1, drop_t::taskOnAProcessor},
        {"tasks on both processors, each in the end of a handle", 2, 2, drop_t::taskOnAProcessor},
        {"a task in a termination of everything on a caller's thread", 1, 1, drop_t::taskInATermination},
        {"a failure sink of the port on the processor that failed", 1, 1, drop_t::sinkOnAFailedProcessor},
    };
    const auto run = [](const case_t& c) {
        host_fixture_t f(c.processors);
        const bool byTask = c.drop != drop_t::sinkOnAFailedProcessor;
        struct handle_reads_t {
            boost::shared_ptr<owning_task_t> owner;
            boost::shared_ptr<awaited_task_t> ownerSeen = boost::make_shared<awaited_task_t>();
            boost::shared_ptr<awaited_task_t> failed = boost::make_shared<awaited_task_t>();
            boost::shared_ptr<awaited_task_t> held = boost::make_shared<awaited_task_t>();
            uint32_t ownerSlot = 0;
            uint32_t failedSlot = 0;
            uint32_t heldSlot = 0;
        };
        std::vector<handle_reads_t> reads(c.handles);
        size_t submitted = 0;
        for (size_t k = 0; k < c.handles; ++k) {
            handle_reads_t& r = reads[k];
            {
                const auto handle = f.Open(f.WriteFile("data" + std::to_string(k) + ".bin"));
                // The other file's read goes first: a termination of everything tells it first.
                if (byTask) {
                    r.owner = boost::make_shared<owning_task_t>(handle, true, r.ownerSeen);
                    f.Read(*f.other, 3 * k, r.owner);
                    r.ownerSlot = f.Slot(submitted++);
                } else {
                    f.sink->Hold(handle);
                }
                f.Read(*handle, 0, r.failed);
                r.failedSlot = f.Slot(submitted++);
                f.Read(*handle, 1, r.held);
                r.heldSlot = f.Slot(submitted++);
            }
            f.Fail(r.failedSlot);
            ASSERT_TRUE(threads_testing::Await([&] { return f.CancelAsked(r.heldSlot); }));
        }
        switch (c.drop) {
            case drop_t::taskOnAProcessor:
                for (handle_reads_t& r : reads) {
                    f.Succeed(r.ownerSlot);
                    // The next one goes to a processor that is not busy with this one.
                    ASSERT_TRUE(threads_testing::Await([&] { return r.owner->Entered(); }));
                }
                for (handle_reads_t& r : reads)
                    f.Succeed(r.heldSlot);
                break;
            case drop_t::taskInATermination: {
                const auto terminated = std::make_shared<std::atomic<bool>>(false);
                std::thread([port = f.port, terminated] {
                    port->Fail("the port failed");
                    *terminated = true;
                }).detach();
                ASSERT_TRUE(threads_testing::AwaitFlag(*terminated));
                break;
            }
            case drop_t::sinkOnAFailedProcessor:
                f.engine->FailNextWait();
                ASSERT_TRUE(threads_testing::Await([&] { return f.sink->Dropped(); }));
                break;
        }
        for (handle_reads_t& r : reads) {
            ASSERT_TRUE(
                threads_testing::Await([&] { return r.failed->Calls() == 1 && r.held->Calls() == 1; }));
            if (byTask) {
                ASSERT_TRUE(threads_testing::Await([&] { return r.ownerSeen->Calls() == 1; }));
                EXPECT_EQ(r.ownerSeen->Failure(), c.drop == drop_t::taskInATermination
                                                      ? "Asynchronous request operation has been terminated."
                                                      : "");
            }
            EXPECT_EQ(r.failed->Failure(), "Hostfs retryable async read handle was terminated");
            // Ended with its file by the reopen, then not retried: the handle has ended.
            EXPECT_NE(r.held->Failure().find("terminated"), std::string::npos) << r.held->Failure();
        }
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        run(c);
    }
}

// A read failed and the share stays away: an end during the retry thread's wait before a reopen, or
// between its tries, cuts the wait short and makes no further try, whether the end waits for the retry
// thread or, dropped on a request processor, leaves the rest to it.
TEST(RetryableFileAsyncReadHandle, AnEndDuringAnOutageWaitsForNoPauseNorTheTriesLeft) {
    struct case_t {
        const char* name;
        int heldWait;  // the wait (from 1) in which the end comes
        bool onProcessor;
    };
    const case_t cases[] = {
        {"before the first reopen", 1, false},
        {"between reopen tries", 2, false},
        {"between reopen tries, on a request processor", 2, true},
    };
    const auto run = [](const case_t& c) {
        host_fixture_t f(1);
        logging::log_capture_t capture;
        const std::string path = f.WriteFile("data.bin");
        const auto failed = boost::make_shared<awaited_task_t>();
        const auto ownerSeen = boost::make_shared<awaited_task_t>();
        auto handle = f.Open(path);
        f.Read(*handle, 0, failed);
        if (c.onProcessor) {
            f.Read(*f.other, 0, boost::make_shared<owning_task_t>(handle, true, ownerSeen));
            handle.reset();
        }
        // The share is gone: every reopen fails.
        std::filesystem::rename(path, path + ".gone");
        f.clock.ShutFrom(c.heldWait);
        f.Fail(f.Slot(0));
        f.clock.WaitForSleeps(c.heldWait);
        if (c.onProcessor) {
            f.Succeed(f.Slot(1));
            ASSERT_TRUE(threads_testing::Await([&] { return ownerSeen->Calls() == 1; }));
            ASSERT_TRUE(threads_testing::Await([&] { return failed->Calls() == 1; }));
        } else {
            std::atomic<bool> ended{false};
            std::thread ender([&] {
                handle.reset();
                ended = true;
            });
            const bool endedInTheWait = threads_testing::AwaitFlag(ended);
            f.clock.Open();
            ender.join();
            ASSERT_TRUE(endedInTheWait);
        }
        EXPECT_EQ(failed->Calls(), 1);
        EXPECT_EQ(failed->Failure(), "Hostfs retryable async read handle was terminated");
        EXPECT_EQ(capture.CountLinesWith("Hostfs async read reopen ["), static_cast<size_t>(c.heldWait - 1))
            << capture.GetText();
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        run(c);
    }
}

TEST(RetryableFileAsyncReadHandle, ASubmissionRefusedAtOnceReachesOnlyTheCaller) {
    fixture_t f;
    f.state->throwOnRead = true;
    auto task = boost::make_shared<awaited_task_t>();
    EXPECT_EQ(FailureOf([&] { f.handle->ReadAsync(f.buffer, 512, 0, task); }), "submission refused");
    EXPECT_EQ(task->Calls(), 0);
    f.state->throwOnRead = false;
    // A retry that is refused tells its task once, and the handle gives up.
    const auto retried = f.Read(0);
    f.state->throwOnRead = true;
    f.state->Fail(0, "share dropped");
    retried->Wait();
    EXPECT_EQ(retried->Failure().substr(0, 18), "submission refused");
    f.handle->WaitAll();
    EXPECT_EQ(retried->Calls(), 1);
}

// The retry thread's first takes run out at once: a failure after that quiet spell is still retried.
std::atomic<int> g_takes{0};
retry_queue_t::time_point_t QuickThenLongDeadline() {
    const auto now = retry_queue_t::clock_t::now();
    return ++g_takes <= 3 ? now : now + boost::chrono::hours(1);
}

TEST(RetryableFileAsyncReadHandle, AQuietSpellDoesNotEndTheRetries) {
    g_takes = 0;
    fixture_t f(QuickThenLongDeadline);
    const auto task = f.Read(0);
    while (g_takes < 4)
        std::this_thread::yield();
    f.state->Fail(0, "share dropped");
    f.state->WaitForRead(1);
    f.state->Complete(1, 512);
    task->Wait();
    EXPECT_EQ(task->Failure(), "");
}

TEST(RetryableFileAsyncReadHandle, ANegativeRetryCountIsRefused) {
    auto engine = std::make_unique<asynctest::fake_engine_t>();
    const auto port = boost::make_shared<synch::completion_port_t>();
    const auto reader = std::make_shared<io::async::CMultiFileAsyncReader>(4, port, 1, std::move(engine));
    const auto state = std::make_shared<inner_state_t>();
    const std::string failure = FailureOf([&] {
        CRetryableFileAsyncReadHandle(
            "\\\\s\\f", false, reader, -1, 1,
            [&](const std::string&, bool, const fslib::async_read_ctx_ptr_t&) -> reopenable_handle_ptr_t {
                return std::make_unique<fake_inner_t>(state);
            });
    });
    EXPECT_EQ(failure.substr(0, 32), "Retry count must be non-negative");
    port->Fail("the test has ended");
}

// Native reads of a real file, checked against dd's slices of it.
TEST(RetryableFileAsyncReadHandle, ReadsARealFileThroughNativeAio) {
    ZU_REQUIRE_AIO();
    testsupport::TempDir dir("retryaio");
    const std::string path = dir.WriteFile("data.bin", asynctest::RandomBytes(16 * 4096));
    const auto port = boost::make_shared<synch::completion_port_t>();
    {
        const auto reader = std::make_shared<io::async::CMultiFileAsyncReader>(8, port, 2);
        CRetryableFileAsyncReadHandle handle(path, false, reader, 3, 1);
        constexpr size_t kSlice = 8192;
        asynctest::aligned_buffer_t buffer(8 * kSlice);
        std::vector<boost::shared_ptr<awaited_task_t>> tasks;
        for (size_t k = 0; k < 8; ++k) {
            tasks.push_back(boost::make_shared<awaited_task_t>());
            handle.ReadAsync(buffer.data + k * kSlice, kSlice, k * kSlice, tasks.back());
        }
        handle.WaitAll();
        for (size_t k = 0; k < 8; ++k) {
            EXPECT_EQ(tasks[k]->Bytes(), kSlice) << tasks[k]->Failure();
            const auto dd = testsupport::RunCommand({"dd", "if=" + path, "bs=" + std::to_string(kSlice),
                                                     "skip=" + std::to_string(k), "count=1", "status=none"});
            ASSERT_EQ(dd.exitCode, 0) << dd.err;
            EXPECT_EQ(std::string(buffer.data + k * kSlice, kSlice), dd.out) << k;
        }
    }
    port->Fail("the test has ended");
}

}  // namespace retryable_async_handle_test
