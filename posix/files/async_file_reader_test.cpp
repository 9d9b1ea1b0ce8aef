#include "posix/files/async_file_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "logging/log_capture.h"
#include "posix/async/testing/aio_support.h"
#include "posix/async/testing/fake_engine.h"
#include "posix/files/aio_again_backoff.h"
#include "posix/files/posix_file.h"
#include "posix/files/testing/aio_end_hook.h"
#include "posix/files/testing/failing_allocation.h"
#include "posix/files/testing/file_test_support.h"
#include "tests/support/failure_of.h"
#include "tests/support/temp_dir.h"
#include "threads/synch/timing.h"
#include "threads/testing/await.h"
#include "threads/testing/manual_tick_clock.h"

namespace async_file_reader_test {

using asynctest::counted_task_t;
using posix::CAsyncFileReader;
using testsupport::FailureOf;
using threads_testing::Await;

// A disk task that records how it ended; `onEnd` runs first, on the telling thread.
class disk_task_t : public io::disk::IAsyncIoTask {
public:
    void Complete() override { End(""); }
    void Failed(const std::exception& e) override { End(e.what()); }
    int Calls() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    std::string Failure() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_failure;
    }
    // The thread that told it.
    std::thread::id Thread() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_thread;
    }
    std::function<void()> onEnd;

private:
    void End(const std::string& failure) {
        if (onEnd) onEnd();
        const std::lock_guard<std::mutex> lock(m_mutex);
        ++m_calls;
        m_failure = failure;
        m_thread = std::this_thread::get_id();
    }
    mutable std::mutex m_mutex;
    int m_calls = 0;
    std::string m_failure;
    std::thread::id m_thread;
};

// The real AIO calls, with what the tests need to steer: io_getevents held while `hold` is set,
// io_submit refused from a given call on, io_setup refused, and a kernel of its own
// (`fakeKernel`): submissions are kept, never completed, io_cancel refuses them as the kernel
// refuses most file reads (EINVAL), and io_destroy finishes them (writes their buffers) before it
// returns, as the kernel waits for what it holds. Destroys counts the io_destroy calls of either
// kernel. Any thread.
class aio_seam_t : public posixtest::CFaultSysCalls {
public:
    std::atomic<bool> hold{false};
    // io_submit calls refuseSubmitFrom to refuseSubmitUntil - 1 (-1: for good) fail with
    // refuseSubmitErrno.
    std::atomic<int> refuseSubmitFrom{-1};
    std::atomic<int> refuseSubmitUntil{-1};
    std::atomic<int> refuseSubmitErrno{EINVAL};
    std::atomic<int> setupError{0};
    std::atomic<int> getEventsError{0};
    bool fakeKernel = false;
    // io_submit call number holdSubmitCall (0 first) waits inside the seam until ReleaseSubmit:
    // before the kernel sees it, or after with holdAfterSubmit.
    int holdSubmitCall = -1;
    bool holdAfterSubmit = false;
    // io_submit call number failAllocationAfterCall (0 first) fails the next allocation of its
    // thread once it has returned (posixtest::t_failNextAllocation).
    std::atomic<int> failAllocationAfterCall{-1};
    // A clock that the waits of io_getevents take their time from once a submission was refused: a
    // wait that holds completions back moves it on by its timeout and returns at once. Refused
    // submissions are recorded with its time.
    threads_testing::CManualTickClock* pacedBy = nullptr;

    int io_setup(unsigned nrEvents, aio_context_t* context) override {
        ++m_setups;
        if (const int e = setupError.load()) {
            errno = e;
            return -1;
        }
        if (fakeKernel) {
            *context = 0x1234;
            return 0;
        }
        return CRealSysCalls::io_setup(nrEvents, context);
    }
    int io_submit(aio_context_t context, long count, iocb** blocks) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        const int call = m_submitCalls++;
        struct failing_after_t {
            bool armed;
            ~failing_after_t() {
                if (armed) posixtest::t_failNextAllocation = true;
            }
        } const failingAfter{call == failAllocationAfterCall};
        if (refuseSubmitFrom >= 0 && call >= refuseSubmitFrom &&
            (refuseSubmitUntil < 0 || call < refuseSubmitUntil)) {
            if (pacedBy) m_refusedAt.push_back(pacedBy->GetMonotonicMs());
            errno = refuseSubmitErrno;
            return -1;
        }
        m_offsets.push_back(blocks[0]->aio_offset);
        if (fakeKernel) {
            m_held.push_back(blocks[0]);
            return 1;
        }
        lock.unlock();
        if (call != holdSubmitCall) return CRealSysCalls::io_submit(context, count, blocks);
        int result = 0;
        if (holdAfterSubmit) result = CRealSysCalls::io_submit(context, count, blocks);
        const int error = errno;
        {
            std::unique_lock<std::mutex> gate(m_gateMutex);
            m_insideSubmit = true;
            m_gateChanged.notify_all();
            m_gateChanged.wait(gate, [this] { return m_submitReleased; });
            m_insideSubmit = false;
        }
        if (holdAfterSubmit) {
            errno = error;
            return result;
        }
        return CRealSysCalls::io_submit(context, count, blocks);
    }
    // The fault seam underneath counts its calls for one thread at a time; tests that read from
    // several threads (the fallback's positioned reads) take turns here.
    ssize_t pread(int fd, void* buffer, size_t size, off_t offset) override {
        const std::lock_guard<std::mutex> lock(m_readMutex);
        return CFaultSysCalls::pread(fd, buffer, size, offset);
    }
    bool InsideSubmit() {
        const std::lock_guard<std::mutex> gate(m_gateMutex);
        return m_insideSubmit;
    }
    void ReleaseSubmit() {
        const std::lock_guard<std::mutex> gate(m_gateMutex);
        m_submitReleased = true;
        m_gateChanged.notify_all();
    }
    int io_getevents(aio_context_t context, long minNr, long nr, io_event* events,
                     timespec* timeout) override {
        if (const int e = getEventsError.exchange(0)) {
            errno = e;
            return -1;
        }
        if ((fakeKernel || hold) && pacedBy && !RefusedAt().empty()) {
            pacedBy->Advance(static_cast<uint32_t>(timeout->tv_sec * 1000 + timeout->tv_nsec / 1000000));
            return 0;
        }
        if (fakeKernel || hold) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait_for(lock, std::chrono::nanoseconds(timeout->tv_nsec), [this] { return !hold; });
            if (fakeKernel || hold) return 0;
        }
        return CRealSysCalls::io_getevents(context, minNr, nr, events, timeout);
    }
    int io_cancel(aio_context_t context, iocb* block, io_event* result) override {
        if (fakeKernel) {
            errno = EINVAL;
            return -1;
        }
        return CRealSysCalls::io_cancel(context, block, result);
    }
    int io_destroy(aio_context_t context) override {
        if (!fakeKernel) {
            const int result = CRealSysCalls::io_destroy(context);
            const std::lock_guard<std::mutex> lock(m_mutex);
            ++m_destroys;
            return result;
        }
        const std::lock_guard<std::mutex> lock(m_mutex);
        for (iocb* block : m_held)
            std::memset(reinterpret_cast<void*>(block->aio_buf), 'K', block->aio_nbytes);
        m_held.clear();
        ++m_destroys;
        return 0;
    }

    void Release() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        hold = false;
        m_changed.notify_all();
    }
    std::vector<int64_t> Offsets() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_offsets;
    }
    int Destroys() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_destroys;
    }
    int Setups() const { return m_setups.load(); }
    int SubmitCalls() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_submitCalls;
    }
    // The times of the refused submissions, on pacedBy.
    std::vector<uint64_t> RefusedAt() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_refusedAt;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<int64_t> m_offsets;
    std::vector<uint64_t> m_refusedAt;
    std::vector<iocb*> m_held;
    int m_submitCalls = 0;
    int m_destroys = 0;
    std::atomic<int> m_setups{0};
    std::mutex m_readMutex;
    std::mutex m_gateMutex;
    std::condition_variable m_gateChanged;
    bool m_insideSubmit = false;
    bool m_submitReleased = false;
};

// With two requests in the kernel at most, the third waits and goes in as soon as one completes.
TEST(AsyncFileReader, QueueDepthTwoSubmitsTheThirdAfterACompletion) {
    ZU_REQUIRE_AIO();
    testsupport::TempDir dir("afr");
    const std::string bytes = asynctest::RandomBytes(3 * 4096);
    const std::string path = dir.WriteFile("data.bin", bytes);
    aio_seam_t seam;
    seam.hold = true;
    posix::CScopedSysCalls installed(seam);
    const auto file = posix::posix_file_t::OpenFile4Read(path);
    std::vector<std::string> buffers(3, std::string(4096, '\0'));
    std::vector<boost::shared_ptr<disk_task_t>> tasks;
    {
        const auto reader = CAsyncFileReader::Create(file->GetFd(), 2);
        for (int i = 0; i < 3; ++i) {
            tasks.push_back(boost::make_shared<disk_task_t>());
            reader->ReadAsync(static_cast<uint64_t>(i) * 4096, 4096, buffers[i].data(), tasks.back());
        }
        EXPECT_EQ(seam.Offsets(), (std::vector<int64_t>{0, 4096}));
        seam.Release();
        ASSERT_TRUE(Await([&] { return tasks[2]->Calls() == 1; }));
    }
    EXPECT_EQ(seam.Offsets(), (std::vector<int64_t>{0, 4096, 8192}));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(tasks[i]->Calls(), 1);
        EXPECT_EQ(tasks[i]->Failure(), "");
        EXPECT_EQ(buffers[i], bytes.substr(static_cast<size_t>(i) * 4096, 4096));
    }
}

// A task is told without the reader's lock: while one waits inside its telling (for a lock another
// thread holds, say), that other thread's reads through the same reader return at once, in flight or
// queued behind a full queue, and are told once the first task is done. Told under the lock, they
// waited for that task, which waited for them.
TEST(AsyncFileReader, ReadsGoOnWhileATaskIsBeingTold) {
    ZU_REQUIRE_AIO();
    for (const uint16_t depth : {uint16_t{1}, uint16_t{4}}) {
        SCOPED_TRACE(depth == 1 ? "the queue full" : "room in flight");
        testsupport::TempDir dir("afr");
        const std::string bytes = asynctest::RandomBytes(4 * 4096);
        const std::string path = dir.WriteFile("data.bin", bytes);
        const auto file = posix::posix_file_t::OpenFile4Read(path);
        std::vector<std::string> buffers(4, std::string(4096, '\0'));
        std::atomic<bool> inside{false};
        std::atomic<bool> release{false};
        std::atomic<bool> returned{false};
        const auto first = boost::make_shared<disk_task_t>();
        first->onEnd = [&] {
            inside = true;
            while (!release)
                std::this_thread::yield();
        };
        std::vector<boost::shared_ptr<disk_task_t>> others;
        for (int i = 0; i < 3; ++i)
            others.push_back(boost::make_shared<disk_task_t>());
        {
            const auto reader = CAsyncFileReader::Create(file->GetFd(), depth);
            reader->ReadAsync(0, 4096, buffers[0].data(), first);
            ASSERT_TRUE(threads_testing::AwaitFlag(inside));
            std::thread caller([&] {
                for (int i = 0; i < 3; ++i)
                    reader->ReadAsync(static_cast<uint64_t>(i + 1) * 4096, 4096, buffers[i + 1].data(),
                                      others[i]);
                returned = true;
            });
            const bool returnedWhileTelling = threads_testing::AwaitFlag(returned);
            release = true;
            caller.join();
            EXPECT_TRUE(returnedWhileTelling) << "the reads waited for the task being told";
            ASSERT_TRUE(Await([&] { return others[2]->Calls() == 1; }));
        }
        EXPECT_EQ(first->Failure(), "");
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(buffers[i], bytes.substr(static_cast<size_t>(i) * 4096, 4096)) << i;
        for (const auto& task : others) {
            EXPECT_EQ(task->Calls(), 1);
            EXPECT_EQ(task->Failure(), "");
        }
    }
}

// A caller inside io_submit (the kernel slow to take its read) does not hold up the dispatching
// thread: the completion of an earlier read still reaches its task meanwhile.
TEST(AsyncFileReader, CompletionsGoOnWhileACallerIsInsideIoSubmit) {
    ZU_REQUIRE_AIO();
    testsupport::TempDir dir("afr");
    const std::string bytes = asynctest::RandomBytes(2 * 4096);
    const std::string path = dir.WriteFile("data.bin", bytes);
    aio_seam_t seam;
    seam.holdSubmitCall = 1;
    // The first read's completion is taken only once the second read is inside io_submit.
    seam.hold = true;
    posix::CScopedSysCalls installed(seam);
    const auto file = posix::posix_file_t::OpenFile4Read(path);
    std::vector<std::string> buffers(2, std::string(4096, '\0'));
    std::vector<boost::shared_ptr<disk_task_t>> tasks{boost::make_shared<disk_task_t>(),
                                                      boost::make_shared<disk_task_t>()};
    const auto reader = CAsyncFileReader::Create(file->GetFd(), 4);
    reader->ReadAsync(0, 4096, buffers[0].data(), tasks[0]);
    std::thread second([&] { reader->ReadAsync(4096, 4096, buffers[1].data(), tasks[1]); });
    ASSERT_TRUE(Await([&] { return seam.InsideSubmit(); }));
    seam.Release();
    EXPECT_TRUE(Await([&] { return tasks[0]->Calls() == 1; })) << "the completion waited for the submission";
    seam.ReleaseSubmit();
    second.join();
    ASSERT_TRUE(Await([&] { return tasks[1]->Calls() == 1; }));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(tasks[i]->Failure(), "");
        EXPECT_EQ(buffers[i], bytes.substr(static_cast<size_t>(i) * 4096, 4096));
    }
}

// The reader ends (its thread fails) while a caller is inside io_submit: before the kernel saw the
// read (the caller has read the AIO context and not yet entered the kernel), or after it took it.
// The end of the context waits for that submission, so the read reaches the live context and
// io_destroy, which waits for it, comes after; the task hears of the end once, on the dispatching
// thread, and nothing writes its buffer afterwards. The caller's ReadAsync returns normally, and a
// reader made afterwards (whose context the kernel most likely puts at the same address) reads as
// usual.
TEST(AsyncFileReader, EndDuringASubmissionWaitsForIt) {
    ZU_REQUIRE_AIO();
    testsupport::TempDir dir("afr");
    const std::string bytes = asynctest::RandomBytes(4096);
    const std::string path = dir.WriteFile("data.bin", bytes);
    for (const bool taken : {true, false}) {
        SCOPED_TRACE(taken ? "the kernel has the read" : "the kernel has not seen the read");
        aio_seam_t seam;
        seam.holdSubmitCall = 0;
        seam.holdAfterSubmit = taken;
        // No completion is taken before the failure comes.
        seam.hold = true;
        posix::CScopedSysCalls installed(seam);
        std::atomic<int> destroysWhenTheEndWaited{-1};
        const posixtest::scoped_end_wait_hook_t hook([&] {
            destroysWhenTheEndWaited = seam.Destroys();
            seam.ReleaseSubmit();
        });
        logging::log_capture_t capture;
        const auto file = posix::posix_file_t::OpenFile4Read(path);
        std::string buffer(4096, '\0');
        std::string seenWhenTold;
        const auto task = boost::make_shared<disk_task_t>();
        task->onEnd = [&] { seenWhenTold = buffer; };
        auto reader = CAsyncFileReader::Create(file->GetFd(), 4);
        std::string failure = "<none>";
        std::thread::id callerThread;
        std::thread caller([&] {
            callerThread = std::this_thread::get_id();
            failure = FailureOf([&] { reader->ReadAsync(0, 4096, buffer.data(), task); });
        });
        ASSERT_TRUE(Await([&] { return seam.InsideSubmit(); }));
        seam.getEventsError = EBADF;
        caller.join();
        ASSERT_TRUE(Await([&] { return task->Calls() == 1; }));
        EXPECT_EQ(destroysWhenTheEndWaited, 0) << "the context was destroyed under the submission";
        EXPECT_EQ(failure, testsupport::kNoFailure);
        EXPECT_NE(task->Failure().find("Can't execute io_getevents"), std::string::npos) << task->Failure();
        EXPECT_NE(task->Thread(), callerThread);
        EXPECT_NE(capture.GetText().find("Failed to dispatch pending requests"), std::string::npos);
        reader.reset();
        EXPECT_EQ(seam.Destroys(), 1);
        // The read went to the live context and was over before its task heard of the end.
        EXPECT_TRUE(seenWhenTold == bytes);
        EXPECT_TRUE(buffer == bytes);

        seam.hold = false;
        const auto next = CAsyncFileReader::Create(file->GetFd(), 4);
        std::string again(4096, '\0');
        const auto nextTask = boost::make_shared<disk_task_t>();
        next->ReadAsync(0, 4096, again.data(), nextTask);
        ASSERT_TRUE(Await([&] { return nextTask->Calls() == 1; }));
        EXPECT_EQ(nextTask->Failure(), "");
        EXPECT_TRUE(again == bytes);
    }
}

// The kernel refuses submissions for now (EAGAIN): the refused reads wait and go in again, oldest
// first, and every read gets its bytes; nothing fails, and the file keeps reading asynchronously.
TEST(AsyncFileReader, SubmissionsTheKernelRefusesForNowAreTriedAgain) {
    ZU_REQUIRE_AIO();
    testsupport::TempDir dir("afr");
    constexpr int kReads = 12;
    const std::string bytes = asynctest::RandomBytes(kReads * 4096);
    const std::string path = dir.WriteFile("data.bin", bytes);
    aio_seam_t seam;
    seam.refuseSubmitFrom = 2;
    seam.refuseSubmitUntil = 8;
    seam.refuseSubmitErrno = EAGAIN;
    posix::CScopedSysCalls installed(seam);
    posix::SFileLayerOptions options;
    options.maxParallelAsyncReadRequestPerFile = 4;
    posixtest::CScopedFileLayerOptions queue(options);
    logging::log_capture_t capture;
    const auto file = posix::posix_file_t::OpenFile4Read(path, false, true);
    std::vector<std::string> buffers(kReads, std::string(4096, '\0'));
    std::vector<boost::shared_ptr<counted_task_t>> tasks;
    for (int i = 0; i < kReads; ++i) {
        tasks.push_back(boost::make_shared<counted_task_t>());
        file->ReadAsync(buffers[i].data(), 4096, static_cast<uint64_t>(i) * 4096, tasks.back());
    }
    for (int i = 0; i < kReads; ++i) {
        ASSERT_TRUE(Await([&] { return tasks[i]->Calls() == 1; })) << i;
        EXPECT_EQ(tasks[i]->Failure(), "") << i;
        EXPECT_EQ(tasks[i]->Bytes(), 4096u) << i;
        EXPECT_TRUE(buffers[i] == bytes.substr(static_cast<size_t>(i) * 4096, 4096)) << i;
    }
    EXPECT_TRUE(file->IsAsyncRead());
    EXPECT_EQ(capture.GetText().find("Falling back to sync read"), std::string::npos) << capture.GetText();
    EXPECT_EQ(seam.Offsets().size(), static_cast<size_t>(kReads));
}

// A refusal for now that lasts (the kernel short of AIO resources for a while): the reader tries the
// oldest refused read again after growing pauses, the newer reads wait behind it without calls of
// their own, whatever else is in flight, and each read that could not go fails with the reason once
// it has waited behind the refusals for their bound, counted from when they first held it back; the
// reader then takes reads again. The pauses and the bound go through the tick clock, which this test
// replaces (the waits for completions move it on as they would take time), so nothing waits.
TEST(AsyncFileReader, ALastingRefusalForNowFailsEachReadAtItsOwnBound) {
    ZU_REQUIRE_AIO();
    struct read_t {
        uint64_t at;    // milliseconds after the first read
        bool accepted;  // the kernel takes it (and holds it in flight); otherwise it is refused
    };
    struct row_t {
        const char* name;
        std::vector<read_t> reads;
    };
    const row_t rows[] = {
        {"nothing in flight", {{0, false}, {0, false}, {0, false}}},
        {"a read in flight", {{0, true}, {0, false}}},
        {"reads queued later", {{0, false}, {3000, false}, {3000, false}}},
    };
    constexpr uint64_t kBound = posix::aio_again_backoff_t::kGiveUpAfterMs;
    constexpr uint64_t kSlack = 2 * posix::aio_again_backoff_t::kLongestPauseMs;
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        const size_t count = row.reads.size();
        testsupport::TempDir dir("afr");
        const std::string bytes = asynctest::RandomBytes(count * 4096);
        const std::string path = dir.WriteFile("data.bin", bytes);
        threads_testing::CManualTickClock clock;
        const synch::CScopedTickClock ticks(clock);
        aio_seam_t seam;
        seam.refuseSubmitFrom = row.reads[0].accepted ? 1 : 0;
        seam.refuseSubmitErrno = EAGAIN;
        seam.hold = true;
        seam.pacedBy = &clock;
        posix::CScopedSysCalls installed(seam);
        const auto file = posix::posix_file_t::OpenFile4Read(path);
        const auto owned = CAsyncFileReader::Create(file->GetFd(), 4);
        std::vector<std::string> buffers(count, std::string(4096, '\0'));
        std::vector<boost::shared_ptr<disk_task_t>> tasks;
        std::vector<std::atomic<uint64_t>> queuedAt(count);
        std::vector<std::atomic<uint64_t>> toldAt(count);
        for (size_t i = 0; i < count; ++i) {
            tasks.push_back(boost::make_shared<disk_task_t>());
            tasks.back()->onEnd = [&, i] { toldAt[i] = clock.GetMonotonicMs(); };
        }
        auto read = [&](size_t i) {
            queuedAt[i] = clock.GetMonotonicMs();
            owned->ReadAsync(i * 4096, 4096, buffers[i].data(), tasks[i]);
        };
        const uint64_t start = clock.GetMonotonicMs();
        std::atomic<bool> firstQueued{false};
        std::atomic<bool> laterQueued{false};
        // The reader's pauses wait until the first reads are all queued, so that they are queued at
        // the start. The later reads come while the refusals go on, from the reader's own thread, as a
        // task it tells might read again.
        clock.OnSleep([&](uint64_t now) {
            ASSERT_TRUE(threads_testing::AwaitFlag(firstQueued));
            if (laterQueued || now < start + 3000) return;
            laterQueued = true;
            for (size_t i = 0; i < count; ++i)
                if (row.reads[i].at != 0) read(i);
        });
        for (size_t i = 0; i < count; ++i)
            if (row.reads[i].at == 0) read(i);
        firstQueued = true;
        for (size_t i = 0; i < count; ++i) {
            if (row.reads[i].accepted) continue;
            ASSERT_TRUE(Await([&] { return tasks[i]->Calls() == 1; })) << "read " << i << " was never told";
            EXPECT_NE(tasks[i]->Failure().find("for want of resources"), std::string::npos)
                << tasks[i]->Failure();
            EXPECT_GE(toldAt[i] - queuedAt[i], kBound) << "read " << i << " failed before its bound";
            EXPECT_LE(toldAt[i] - queuedAt[i], kBound + kSlack) << "read " << i << " waited past its bound";
        }
        clock.OnSleep(nullptr);
        const std::vector<uint64_t> refusedAt = seam.RefusedAt();
        ASSERT_GE(refusedAt.size(), 4u);
        // A few growing pauses, then one try per longest pause at most.
        EXPECT_LE(refusedAt.size(), 12 + (refusedAt.back() - refusedAt.front()) /
                                             uint64_t{posix::aio_again_backoff_t::kLongestPauseMs})
            << "tried again too often";
        // The first pause after a caller's own refusal may last until the end of a wait for
        // completions that had begun; from there the pauses double.
        EXPECT_GE(refusedAt[1] - refusedAt[0], uint64_t{posix::aio_again_backoff_t::kFirstPauseMs});
        EXPECT_EQ(refusedAt[2] - refusedAt[1], uint64_t{2 * posix::aio_again_backoff_t::kFirstPauseMs});
        EXPECT_EQ(refusedAt[3] - refusedAt[2], uint64_t{4 * posix::aio_again_backoff_t::kFirstPauseMs})
            << "the pauses do not grow";
        for (size_t i = 1; i < refusedAt.size(); ++i)
            EXPECT_LE(refusedAt[i] - refusedAt[i - 1], uint64_t{posix::aio_again_backoff_t::kLongestPauseMs});
        // The reads in flight were never held up, and the reader takes reads again.
        seam.refuseSubmitFrom = -1;
        seam.Release();
        for (size_t i = 0; i < count; ++i) {
            if (!row.reads[i].accepted) continue;
            ASSERT_TRUE(Await([&] { return tasks[i]->Calls() == 1; })) << i;
            EXPECT_EQ(tasks[i]->Failure(), "") << i;
        }
        const auto next = boost::make_shared<disk_task_t>();
        owned->ReadAsync(0, 4096, buffers[0].data(), next);
        ASSERT_TRUE(Await([&] { return next->Calls() == 1; }));
        EXPECT_EQ(next->Failure(), "");
        EXPECT_TRUE(buffers[0] == bytes.substr(0, 4096));
    }
}

// The last reference to a reader may sit in a task it tells (a task holds the file, which holds the
// reader): it drops on the dispatching thread, which ends the reader there instead of waiting for
// itself, and the reader is gone (its AIO context destroyed) once the task was told. When the task is
// that of a read the kernel refused for good while the reader topped up its reads, nothing more
// goes to the kernel after it (the file may have closed the descriptor, whose number another file may
// have now): the read queued behind is told the reader ended.
TEST(AsyncFileReader, TheLastReferenceMayDropOnTheDispatchingThread) {
    ZU_REQUIRE_AIO();
    struct holding_task_t : disk_task_t {
        boost::shared_ptr<CAsyncFileReader> reader;
    };
    for (const bool inTopUp : {false, true}) {
        SCOPED_TRACE(inTopUp ? "a refusal told in a top-up" : "a completion");
        testsupport::TempDir dir("afr");
        const std::string bytes = asynctest::RandomBytes(3 * 4096);
        const std::string path = dir.WriteFile("data.bin", bytes);
        aio_seam_t seam;
        seam.hold = true;
        if (inTopUp) {
            // The second read, submitted once the first completed, is refused for good.
            seam.refuseSubmitFrom = 1;
            seam.refuseSubmitUntil = 2;
        }
        posix::CScopedSysCalls installed(seam);
        const auto file = posix::posix_file_t::OpenFile4Read(path);
        std::vector<std::string> buffers(3, std::string(4096, '\0'));
        std::atomic<int> told{0};
        boost::weak_ptr<holding_task_t> watched;
        const auto first = boost::make_shared<disk_task_t>();
        const auto behind = boost::make_shared<disk_task_t>();
        {
            auto task = boost::make_shared<holding_task_t>();
            task->onEnd = [&] { ++told; };
            watched = task;
            task->reader = CAsyncFileReader::Create(file->GetFd(), inTopUp ? 1 : 2);
            if (inTopUp) {
                task->reader->ReadAsync(0, 4096, buffers[0].data(), first);
                task->reader->ReadAsync(4096, 4096, buffers[1].data(), task);
                task->reader->ReadAsync(8192, 4096, buffers[2].data(), behind);
            } else {
                task->reader->ReadAsync(0, 4096, buffers[0].data(), task);
            }
        }
        // Only the reader's entry holds the task now, and only the task holds the reader.
        seam.Release();
        ASSERT_TRUE(Await([&] { return seam.Destroys() == 1; })) << "the reader was not destroyed";
        EXPECT_EQ(told, 1);
        EXPECT_TRUE(watched.expired());
        EXPECT_TRUE(buffers[0] == bytes.substr(0, 4096));
        if (!inTopUp) continue;
        EXPECT_EQ(first->Failure(), "");
        EXPECT_EQ(seam.SubmitCalls(), 2) << "a read went to the kernel after the reader's last reference";
        ASSERT_EQ(behind->Calls(), 1);
        EXPECT_EQ(behind->Failure(), "Device async reader was terminated");
    }
}

// An allocation that fails on the dispatching thread just after it handed a queued read to the
// kernel, or had it refused for good, loses no read: each is told once (its failure, or the end of
// the reader that the failure brings), after the kernel is done with its buffer.
TEST(AsyncFileReader, AFailedAllocationInATopUpLosesNoRead) {
    ZU_REQUIRE_AIO();
    const struct {
        const char* name;
        bool refused;  // the queued read is refused for good, else taken
    } cases[] = {{"a read the kernel took", false}, {"a read the kernel refused for good", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir("afr");
        const std::string bytes = asynctest::RandomBytes(2 * 4096);
        const std::string path = dir.WriteFile("data.bin", bytes);
        aio_seam_t seam;
        seam.hold = true;
        // The second read, queued behind the first, goes to the kernel once the first completed.
        seam.failAllocationAfterCall = 1;
        if (c.refused) {
            seam.refuseSubmitFrom = 1;
            seam.refuseSubmitUntil = 2;
        }
        posix::CScopedSysCalls installed(seam);
        const auto file = posix::posix_file_t::OpenFile4Read(path);
        std::vector<std::string> buffers(2, std::string(4096, '\0'));
        const auto first = boost::make_shared<disk_task_t>();
        const auto queued = boost::make_shared<disk_task_t>();
        {
            const auto reader = CAsyncFileReader::Create(file->GetFd(), 1);
            reader->ReadAsync(0, 4096, buffers[0].data(), first);
            reader->ReadAsync(4096, 4096, buffers[1].data(), queued);
            seam.Release();
            ASSERT_TRUE(Await([&] { return queued->Calls() == 1; })) << "the queued read was lost";
        }
        EXPECT_EQ(first->Calls(), 1);
        EXPECT_EQ(queued->Calls(), 1);
        EXPECT_EQ(seam.SubmitCalls(), 2);
    }
}

TEST(AsyncFileReader, ShortReadAtTheEndOfTheFileFails) {
    ZU_REQUIRE_AIO();
    testsupport::TempDir dir("afr");
    const std::string path = dir.WriteFile("short.bin", std::string(100, 's'));
    const auto file = posix::posix_file_t::OpenFile4Read(path);
    std::string buffer(4096, '\0');
    const auto task = boost::make_shared<disk_task_t>();
    const auto reader = CAsyncFileReader::Create(file->GetFd(), 4);
    reader->ReadAsync(0, 4096, buffer.data(), task);
    ASSERT_TRUE(Await([&] { return task->Calls() == 1; }));
    EXPECT_EQ(task->Failure(), "Failed to complete aio read request. Read '100' bytes, wanted '4096'");
}

TEST(AsyncFileReader, RefusedContextFallsBackToSynchronousReadsOnce) {
    testsupport::TempDir dir("afr");
    const std::string path = dir.WriteFile("data.bin", "0123456789abcdef");
    aio_seam_t seam;
    seam.setupError = EAGAIN;
    posix::CScopedSysCalls installed(seam);
    EXPECT_NE(FailureOf([] { CAsyncFileReader::Create(0, 4); }).find("Can't create aio context"),
              std::string::npos);

    logging::log_capture_t capture;
    const auto file = posix::posix_file_t::OpenFile4Read(path, false, true);
    const int setupsBefore = seam.Setups();
    for (uint64_t offset : {4u, 10u}) {
        char buffer[6] = {};
        const auto task = boost::make_shared<counted_task_t>();
        file->ReadAsync(buffer, 6, offset, task);
        EXPECT_EQ(task->Bytes(), 6u);
        EXPECT_EQ(std::string(buffer, 6), std::string("0123456789abcdef").substr(offset, 6));
    }
    EXPECT_FALSE(file->IsAsyncRead());
    EXPECT_EQ(seam.Setups(), setupsBefore + 1);
    const std::string log = capture.GetText();
    const size_t first = log.find("Can't run async read. Falling back to sync read");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.find("Can't run async read", first + 1), std::string::npos);

    // A failure of the synchronous read reaches the task; nothing is thrown.
    const auto failing = boost::make_shared<counted_task_t>();
    seam.readSteps.push_back(posixtest::step_t::Fail(EIO));
    char buffer[4];
    file->ReadAsync(buffer, 4, 0, failing);
    EXPECT_NE(failing->Failure().find("POSIX: Failed to read data from the file"), std::string::npos);
}

// Reads the kernel still holds when the reader goes (io_cancel refuses them) end only when the AIO
// context is destroyed; their tasks hear of it after that, so the caller may free the buffers at
// once. Pending reads never reached the kernel and end at once.
TEST(AsyncFileReader, DestructionTellsTasksOnlyAfterTheKernelIsDone) {
    aio_seam_t seam;
    seam.fakeKernel = true;
    posix::CScopedSysCalls installed(seam);
    constexpr int kReads = 3;
    std::vector<std::unique_ptr<std::string>> buffers;
    std::vector<boost::shared_ptr<disk_task_t>> tasks;
    std::vector<std::string> seenAtEnd(kReads);
    {
        const auto reader = CAsyncFileReader::Create(99, 2);
        for (int i = 0; i < kReads; ++i) {
            buffers.push_back(std::make_unique<std::string>(512, '.'));
            tasks.push_back(boost::make_shared<disk_task_t>());
            tasks.back()->onEnd = [&, i] {
                seenAtEnd[i] = buffers[i]->substr(0, 1);
                // The caller lets the buffer go as soon as it is told: a late write would be caught
                // by AddressSanitizer.
                buffers[i].reset();
            };
            reader->ReadAsync(static_cast<uint64_t>(i) * 512, 512, buffers.back()->data(), tasks.back());
        }
        EXPECT_EQ(seam.Offsets().size(), 2u);
    }
    EXPECT_EQ(seam.Destroys(), 1);
    for (int i = 0; i < kReads; ++i) {
        EXPECT_EQ(tasks[i]->Calls(), 1);
        EXPECT_EQ(tasks[i]->Failure(), "Device async reader was terminated");
    }
    // The two in the kernel were finished before their tasks were told; the pending one was not.
    EXPECT_EQ(seenAtEnd, (std::vector<std::string>{"K", "K", "."}));
}

// Once the dispatching thread has ended on a failure, the reader refuses new requests and the file
// reads synchronously instead of queueing reads that nobody would complete.
TEST(AsyncFileReader, EndedThreadRefusesAndTheFileFallsBack) {
    ZU_REQUIRE_AIO();
    testsupport::TempDir dir("afr");
    const std::string bytes = asynctest::RandomBytes(8192);
    const std::string path = dir.WriteFile("data.bin", bytes);
    aio_seam_t seam;
    seam.getEventsError = EBADF;
    posix::CScopedSysCalls installed(seam);
    logging::log_capture_t capture;
    const auto file = posix::posix_file_t::OpenFile4Read(path, false, true);
    std::string first(4096, '\0');
    const auto firstTask = boost::make_shared<counted_task_t>();
    file->ReadAsync(first.data(), 4096, 0, firstTask);
    ASSERT_TRUE(Await([&] { return firstTask->Calls() == 1; }));
    EXPECT_NE(firstTask->Failure().find("Can't execute io_getevents"), std::string::npos);
    EXPECT_NE(capture.GetText().find("Failed to dispatch pending requests"), std::string::npos);

    std::string second(4096, '\0');
    const auto secondTask = boost::make_shared<counted_task_t>();
    file->ReadAsync(second.data(), 4096, 4096, secondTask);
    EXPECT_EQ(secondTask->Bytes(), 4096u);
    EXPECT_EQ(second, bytes.substr(4096));
    EXPECT_FALSE(file->IsAsyncRead());
}

// Eight threads read one file at once; the kernel refuses submissions for good part of the way through, so
// the file switches to synchronous reads while other threads are still reading asynchronously. The
// reader's queue is deep enough that every refusal meets its caller's own request (a queued request
// whose submission is refused fails its task instead).
TEST(AsyncFileReader, ConcurrentReadsWithFallbackEqualPread) {
    ZU_REQUIRE_AIO();
    testsupport::TempDir dir("afr");
    const size_t fileSize = 1 << 20;
    const std::string bytes = asynctest::RandomBytes(fileSize);
    const std::string path = dir.WriteFile("data.bin", bytes);
    aio_seam_t seam;
    seam.refuseSubmitFrom = 64;
    seam.refuseSubmitErrno = EINVAL;
    posix::CScopedSysCalls installed(seam);
    posix::SFileLayerOptions options;
    options.maxParallelAsyncReadRequestPerFile = 256;
    posixtest::CScopedFileLayerOptions deepQueue(options);
    logging::log_capture_t capture;
    const auto file = posix::posix_file_t::OpenFile4Read(path, false, true);
    constexpr int kThreads = 8;
    constexpr int kReadsPerThread = 16;
    struct read_t {
        uint64_t offset;
        std::string buffer;
        boost::shared_ptr<counted_task_t> task;
    };
    std::vector<std::vector<read_t>> reads(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            std::mt19937_64 random(static_cast<uint64_t>(t) + 1);
            reads[t].resize(kReadsPerThread);
            for (read_t& read : reads[t]) {
                const size_t size = 1 + random() % 20000;
                read.offset = random() % (fileSize - size);
                read.buffer.assign(size, '\0');
                read.task = boost::make_shared<counted_task_t>();
                file->ReadAsync(read.buffer.data(), size, read.offset, read.task);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    for (const auto& perThread : reads)
        for (const read_t& read : perThread) {
            ASSERT_TRUE(Await([&] { return read.task->Calls() == 1; }));
            EXPECT_EQ(read.task->Failure(), "");
            EXPECT_EQ(read.task->Bytes(), read.buffer.size());
            EXPECT_TRUE(read.buffer == bytes.substr(read.offset, read.buffer.size())) << read.offset;
        }
    EXPECT_FALSE(file->IsAsyncRead());
    EXPECT_EQ(seam.Offsets().size(), 64u);
}

// Close lets the descriptor go while the file's reader lives on with its number: a read queued behind
// a full queue before the close, and a read asked for after it, must not reach whatever file takes
// that number next (here one of other bytes, put at the very number as the next open would).
TEST(AsyncFileReader, ReadsAfterTheCloseNeverReachTheFileThatTakesTheDescriptor) {
    ZU_REQUIRE_AIO();
    testsupport::TempDir dir("afr");
    const std::string bytes = asynctest::RandomBytes(2 * 4096);
    const std::string path = dir.WriteFile("data.bin", bytes);
    const std::string other = dir.WriteFile("other.bin", std::string(2 * 4096, 'O'));
    aio_seam_t seam;
    seam.hold = true;
    posix::CScopedSysCalls installed(seam);
    posix::SFileLayerOptions options;
    options.maxParallelAsyncReadRequestPerFile = 1;
    posixtest::CScopedFileLayerOptions oneInFlight(options);
    const auto file = posix::posix_file_t::OpenFile4Read(path, false, true);
    const int fd = file->GetFd();
    std::vector<std::string> buffers(3, std::string(4096, '\0'));
    std::vector<boost::shared_ptr<counted_task_t>> tasks;
    for (int i = 0; i < 3; ++i)
        tasks.push_back(boost::make_shared<counted_task_t>());
    file->ReadAsync(buffers[0].data(), 4096, 0, tasks[0]);     // in flight
    file->ReadAsync(buffers[1].data(), 4096, 4096, tasks[1]);  // queued behind it
    file->Close();
    const int taken = ::open(other.c_str(), O_RDONLY);
    ASSERT_GE(taken, 0);
    if (taken != fd) {
        ASSERT_EQ(::dup2(taken, fd), fd);
        ::close(taken);
    }
    seam.Release();
    file->ReadAsync(buffers[2].data(), 4096, 0, tasks[2]);  // after the close
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(Await([&] { return tasks[i]->Calls() == 1; }));
        if (i == 0) continue;  // went to the kernel before the close
        EXPECT_FALSE(tasks[i]->Failure().empty() && buffers[i] == std::string(4096, 'O'))
            << "the read returned the bytes of the file that took the closed descriptor";
        if (tasks[i]->Failure().empty()) {
            EXPECT_TRUE(buffers[i] == bytes.substr(i == 1 ? 4096 : 0, 4096));
        }
    }
    EXPECT_TRUE(buffers[0] == bytes.substr(0, 4096));
    ::close(fd);
}

}  // namespace async_file_reader_test
