#include "posix/async/linux_async_engine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/exc/errno_exc.h"
#include "logging/log_capture.h"
#include "posix/async/async_io_context.h"
#include "posix/async/testing/aio_support.h"
#include "posix/async/testing/fake_engine.h"
#include "posix/files/aio_again_backoff.h"
#include "posix/files/kernel_aio_context.h"
#include "posix/files/posix_file.h"
#include "posix/files/testing/aio_end_hook.h"
#include "posix/files/testing/file_test_support.h"
#include "tests/support/failure_of.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "threads/synch/timing.h"
#include "threads/testing/await.h"
#include "threads/testing/gate.h"
#include "threads/testing/long_waits.h"
#include "threads/testing/manual_tick_clock.h"

namespace linux_async_engine_test {

using asynctest::aligned_buffer_t;
using asynctest::RandomBytes;
using io::async::SAsyncIoRequestResult;
using posix::CLinuxAsyncEngine;
using threads_testing::Await;

constexpr size_t kBlock = 64 * 1024;
constexpr size_t kReadSize = 16 * 1024;

// Collects results until `count` have arrived (each wait bounded).
std::vector<SAsyncIoRequestResult> Collect(CLinuxAsyncEngine& engine, size_t count) {
    std::vector<SAsyncIoRequestResult> results;
    for (int round = 0; results.size() < count && round < 100; ++round)
        engine.GetEvents(results, 1000);
    return results;
}

TEST(LinuxAsyncEngine, RandomDirectReadsEqualPread) {
    ZU_REQUIRE_AIO();
    testsupport::TempDir dir("aio");
    const size_t fileSize = 16 * 1024 * 1024;
    const std::string path = dir.WriteFile("random.bin", RandomBytes(fileSize));
    io::async::OSFileHandle handle(posix::posix_file_t::OpenFile4ReadDirect(path), false);
    constexpr uint32_t kRequests = 64;
    CLinuxAsyncEngine engine(kRequests);
    std::mt19937_64 random(20261217);
    std::vector<std::unique_ptr<aligned_buffer_t>> buffers;
    std::vector<uint64_t> offsets;
    for (uint32_t i = 0; i < kRequests; ++i) {
        const uint64_t offset = (random() % ((fileSize - kBlock) / 4096)) * 4096;
        buffers.push_back(std::make_unique<aligned_buffer_t>(kBlock));
        offsets.push_back(offset);
        engine.ReadAsync(&handle, i, buffers.back()->data, kBlock, offset);
    }
    const std::vector<SAsyncIoRequestResult> results = Collect(engine, kRequests);
    ASSERT_EQ(results.size(), kRequests);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::vector<bool> seen(kRequests);
    for (const SAsyncIoRequestResult& result : results) {
        ASSERT_LT(result.requestIndex, kRequests);
        seen[result.requestIndex] = true;
        ASSERT_EQ(result.status, SAsyncIoRequestResult::Success);
        EXPECT_EQ(result.GetBytes(), kBlock);
        std::string expected(kBlock, '\0');
        ASSERT_EQ(::pread(fd, expected.data(), kBlock, static_cast<off_t>(offsets[result.requestIndex])),
                  static_cast<ssize_t>(kBlock));
        EXPECT_EQ(std::memcmp(expected.data(), buffers[result.requestIndex]->data, kBlock), 0)
            << result.requestIndex;
    }
    ::close(fd);
    EXPECT_EQ(seen, std::vector<bool>(kRequests, true));
}

// Several callers submit through one context while two processors take the completions, with the
// kernel's real engine: every read lands in its own buffer with the file's bytes, every task is told
// once (under the thread sanitizer this also checks the hand-over of the control blocks).
TEST(LinuxAsyncEngine, ReadsFromSeveralThreadsThroughTheContextEqualPread) {
    ZU_REQUIRE_AIO();
    testsupport::TempDir dir("aio");
    const size_t fileSize = 4 * 1024 * 1024;
    const std::string bytes = RandomBytes(fileSize);
    const std::string path = dir.WriteFile("random.bin", bytes);
    io::async::OSFileHandle handle(posix::posix_file_t::OpenFile4ReadDirect(path), false);
    constexpr uint32_t kSlots = 8;
    const auto context =
        std::make_shared<io::async::CAsyncIoContext>(kSlots, std::make_unique<CLinuxAsyncEngine>(kSlots));
    std::vector<std::thread> processors;
    for (int i = 0; i < 2; ++i)
        processors.emplace_back([&] {
            for (;;) {
                const int status = context->WaitAndProcess(1000);
                if (status == io::async::Closed || status == io::async::Terminated) return;
            }
        });
    constexpr int kSubmitters = 3;
    constexpr int kReadsEach = 40;
    struct read_t {
        std::unique_ptr<aligned_buffer_t> buffer = std::make_unique<aligned_buffer_t>(kReadSize);
        uint64_t offset = 0;
        boost::shared_ptr<asynctest::counted_task_t> task = boost::make_shared<asynctest::counted_task_t>();
    };
    std::vector<std::vector<read_t>> reads(kSubmitters);
    std::vector<std::thread> submitters;
    for (int s = 0; s < kSubmitters; ++s)
        submitters.emplace_back([&, s] {
            std::mt19937_64 random(static_cast<uint64_t>(s) + 1);
            reads[s].resize(kReadsEach);
            for (read_t& read : reads[s]) {
                read.offset = random() % (fileSize / kReadSize) * kReadSize;
                context->ReadAsync(&handle, static_cast<uint64_t>(s) + 1, read.buffer->data, kReadSize,
                                   read.offset, read.task);
            }
        });
    for (std::thread& submitter : submitters)
        submitter.join();
    for (int s = 0; s < kSubmitters; ++s)
        context->WaitFileRequests(static_cast<uint64_t>(s) + 1);
    context->Close();
    for (std::thread& processor : processors)
        processor.join();
    for (const std::vector<read_t>& own : reads)
        for (const read_t& read : own) {
            ASSERT_EQ(read.task->Calls(), 1);
            ASSERT_EQ(read.task->Bytes(), kReadSize) << read.task->Failure();
            EXPECT_EQ(std::memcmp(read.buffer->data, bytes.data() + read.offset, kReadSize), 0)
                << read.offset;
        }
}

TEST(LinuxAsyncEngine, AlignedWritesReadBackAsWritten) {
    ZU_REQUIRE_AIO();
    testsupport::TempDir dir("aio");
    const std::string written = dir / "written.bin";
    const std::string expected = dir / "expected.bin";
    const auto file = posix::posix_file_t::CreateOrOpenFileDirect(written);
    io::async::OSFileHandle handle(file, false);
    CLinuxAsyncEngine engine(8);
    const int reference = ::open(expected.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(reference, 0);
    std::vector<std::unique_ptr<aligned_buffer_t>> buffers;
    const uint64_t offsets[] = {0, 3 * kBlock, kBlock, 7 * kBlock, 2 * kBlock};
    for (uint32_t i = 0; i < 5; ++i) {
        buffers.push_back(std::make_unique<aligned_buffer_t>(kBlock));
        const std::string bytes = RandomBytes(kBlock);
        std::memcpy(buffers.back()->data, bytes.data(), kBlock);
        ASSERT_EQ(::pwrite(reference, bytes.data(), kBlock, static_cast<off_t>(offsets[i])),
                  static_cast<ssize_t>(kBlock));
        engine.WriteAsync(&handle, i, buffers.back()->data, kBlock, offsets[i]);
    }
    ::close(reference);
    const std::vector<SAsyncIoRequestResult> results = Collect(engine, 5);
    ASSERT_EQ(results.size(), 5u);
    for (const SAsyncIoRequestResult& result : results) {
        EXPECT_EQ(result.status, SAsyncIoRequestResult::Success);
        EXPECT_EQ(result.GetBytes(), kBlock);
    }
    const testsupport::CommandResult cmp = testsupport::RunCommand({"cmp", written, expected});
    EXPECT_EQ(cmp.exitCode, 0) << cmp.out << cmp.err;
}

TEST(LinuxAsyncEngine, ReadAcrossTheEndIsShortAndResultsAreAppended) {
    ZU_REQUIRE_AIO();
    testsupport::TempDir dir("aio");
    const std::string path = dir.WriteFile("short.bin", RandomBytes(5000));
    io::async::OSFileHandle handle(posix::posix_file_t::OpenFile4Read(path), false);
    CLinuxAsyncEngine engine(2);
    std::vector<char> buffer(4096);
    engine.ReadAsync(&handle, 1, buffer.data(), buffer.size(), 4096);
    std::vector<SAsyncIoRequestResult> results{SAsyncIoRequestResult::Succeeded(9, 77)};
    for (int round = 0; results.size() < 2 && round < 100; ++round)
        engine.GetEvents(results, 1000);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].requestIndex, 9u);
    EXPECT_EQ(results[0].GetBytes(), 77u);
    EXPECT_EQ(results[1].requestIndex, 1u);
    EXPECT_EQ(results[1].status, SAsyncIoRequestResult::Success);
    EXPECT_EQ(results[1].GetBytes(), 5000u - 4096u);
}

TEST(LinuxAsyncEngine, QueueDeeperThanTheSystemAllowsIsRefused) {
    ZU_REQUIRE_AIO();
    std::ifstream in("/proc/sys/fs/aio-max-nr");
    uint64_t maxNr = 0;
    ASSERT_TRUE(in >> maxNr);
    if (maxNr >= 0xFFFFFFFFu) GTEST_SKIP() << "aio-max-nr leaves no deeper 32-bit queue";
    try {
        CLinuxAsyncEngine engine(static_cast<uint32_t>(maxNr + 1));
        FAIL() << "accepted a queue of " << maxNr + 1;
    } catch (const posix::errno_exc_t& e) {
        EXPECT_NE(std::string(e.what()).find("CLinuxAsyncEngine io_setup failed"), std::string::npos)
            << e.what();
    }
}

TEST(LinuxAsyncEngine, PrepareForWriteGrowsTheFile) {
    ZU_REQUIRE_AIO();
    testsupport::TempDir dir("aio");
    const std::string path = dir / "grown.bin";
    io::async::OSFileHandle handle(posix::posix_file_t::CreateOrOpenFile(path), true);
    CLinuxAsyncEngine engine(1);
    engine.PrepareForWrite(&handle, 0, 3 * kBlock);
    const testsupport::CommandResult size = testsupport::RunCommand({"stat", "-c", "%s", path});
    EXPECT_EQ(size.out, std::to_string(3 * kBlock) + "\n");
    EXPECT_TRUE(handle.IsPreallocationEnabled());
}

// The engine's system calls, scripted: io_setup hands out a fake context, io_submit accepts,
// io_getevents fails or reports the scripted records and remembers its timeout, fallocate fails
// with a scripted errno.
class aio_script_t : public posixtest::CFaultSysCalls {
public:
    int io_setup(unsigned, aio_context_t* context) override {
        *context = 0x1234;
        return 0;
    }
    int io_destroy(aio_context_t) override { return 0; }
    int io_submit(aio_context_t, long count, iocb**) override { return static_cast<int>(count); }
    int io_cancel(aio_context_t, iocb*, io_event*) override {
        errno = EINVAL;
        return -1;
    }
    int io_getevents(aio_context_t, long, long nr, io_event* events, timespec* timeout) override {
        timeouts.push_back(*timeout);
        if (getEventsError != 0) {
            errno = getEventsError;
            return -1;
        }
        const long n = std::min<long>(nr, static_cast<long>(records.size()));
        for (long i = 0; i < n; ++i)
            events[i] = records[static_cast<size_t>(i)];
        return static_cast<int>(n);
    }
    int fallocate(int fd, int mode, off_t offset, off_t length) override {
        ++calls["fallocate"];
        if (fallocateError != 0) {
            errno = fallocateError;
            return -1;
        }
        return posix::CRealSysCalls::fallocate(fd, mode, offset, length);
    }

    int getEventsError = 0;
    int fallocateError = 0;
    std::vector<io_event> records;
    std::vector<timespec> timeouts;
};

io_event Record(uint64_t index, int64_t res, int64_t res2) {
    io_event record{};
    record.data = index;
    record.res = res;
    record.res2 = res2;
    return record;
}

TEST(LinuxAsyncEngine, TimeoutReachesTheKernelAsSecondsAndNanoseconds) {
    aio_script_t script;
    const posix::CScopedSysCalls installed(script);
    CLinuxAsyncEngine engine(4);
    std::vector<SAsyncIoRequestResult> results;
    EXPECT_EQ(engine.GetEvents(results, 1500), io::async::Timeout);
    EXPECT_EQ(engine.GetEvents(results, 0), io::async::Timeout);
    ASSERT_EQ(script.timeouts.size(), 2u);
    EXPECT_EQ(script.timeouts[0].tv_sec, 1);
    EXPECT_EQ(script.timeouts[0].tv_nsec, 500000000);
    EXPECT_EQ(script.timeouts[1].tv_sec, 0);
    EXPECT_EQ(script.timeouts[1].tv_nsec, 0);
}

TEST(LinuxAsyncEngine, FailedWaitsAreInterruptedTerminatedOrThrown) {
    struct Case {
        int error;
        int status;
    };
    for (const Case& c : {Case{EINTR, io::async::Interrupted}, Case{EINVAL, io::async::Terminated}}) {
        aio_script_t script;
        script.getEventsError = c.error;
        const posix::CScopedSysCalls installed(script);
        CLinuxAsyncEngine engine(4);
        std::vector<SAsyncIoRequestResult> results;
        EXPECT_EQ(engine.GetEvents(results, 10), c.status) << c.error;
        EXPECT_TRUE(results.empty());
    }
    aio_script_t script;
    script.getEventsError = EIO;
    const posix::CScopedSysCalls installed(script);
    CLinuxAsyncEngine engine(4);
    std::vector<SAsyncIoRequestResult> results;
    try {
        engine.GetEvents(results, 10);
        FAIL() << "no failure";
    } catch (const posix::errno_exc_t& e) {
        EXPECT_EQ(e.GetErrno(), EIO);
        EXPECT_NE(std::string(e.what()).find("io_getevents failed"), std::string::npos);
    }
}

TEST(LinuxAsyncEngine, KernelResultsBecomeSuccessFailureOrAbort) {
    struct Case {
        int64_t res, res2;
        SAsyncIoRequestResult::EStatus status;
        uint64_t bytes;
        int error;
    };
    const std::vector<Case> cases{
        {65536, 0, SAsyncIoRequestResult::Success, 65536, 0},
        {100, 0, SAsyncIoRequestResult::Success, 100, 0},
        {-4, 0, SAsyncIoRequestResult::Aborted, 0, 4},
        {-512, 0, SAsyncIoRequestResult::Aborted, 0, 512},
        {-5, 0, SAsyncIoRequestResult::Failed, 0, 5},
        {100, -5, SAsyncIoRequestResult::Failed, 0, 5},
    };
    aio_script_t script;
    const posix::CScopedSysCalls installed(script);
    CLinuxAsyncEngine engine(8);
    testsupport::TempDir dir("aio");
    io::async::OSFileHandle handle(posix::posix_file_t::OpenFile4Read(dir.WriteFile("f", "x")), false);
    for (uint32_t i = 0; i < cases.size(); ++i) {
        engine.ReadAsync(&handle, i, reinterpret_cast<void*>(0xdeadb000 + i * 0x1000), 65536, 8192 * i);
        script.records.push_back(Record(i, cases[i].res, cases[i].res2));
    }
    std::vector<SAsyncIoRequestResult> results;
    ASSERT_EQ(engine.GetEvents(results, 10), io::async::Completed);
    ASSERT_EQ(results.size(), cases.size());
    for (uint32_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(results[i].requestIndex, i);
        EXPECT_EQ(results[i].status, c.status) << i;
        if (c.status == SAsyncIoRequestResult::Success) {
            EXPECT_EQ(results[i].GetBytes(), c.bytes) << i;
            EXPECT_THROW(results[i].GetError(), std::bad_variant_access);
            continue;
        }
        EXPECT_THROW(results[i].GetBytes(), std::bad_variant_access);
        const auto* error = dynamic_cast<const posix::errno_exc_t*>(results[i].GetError().get());
        ASSERT_NE(error, nullptr) << i;
        EXPECT_EQ(error->GetErrno(), c.error) << i;
        char address[32];
        std::snprintf(address, sizeof address, "0x%016llx", 0xdeadb000ull + i * 0x1000);
        const std::string text = "Asynchronous request operation has failed. [size = 65536] [offset = " +
                                 std::to_string(8192 * i) + "] [bufaddr = " + address +
                                 "] [res = " + std::to_string(c.res) + "; " + std::to_string(c.res2) + "]";
        EXPECT_NE(std::string(error->what()).find(text), std::string::npos) << error->what();
    }
}

TEST(LinuxAsyncEngine, UnsupportedPreallocationIsSwitchedOffQuietly) {
    aio_script_t script;
    script.fallocateError = EOPNOTSUPP;
    const posix::CScopedSysCalls installed(script);
    posixtest::CRecordingPerfSink sink;
    logging::log_capture_t capture;
    testsupport::TempDir dir("aio");
    io::async::OSFileHandle handle(posix::posix_file_t::CreateOrOpenFile(dir / "f"), true);
    CLinuxAsyncEngine engine(1);
    engine.PrepareForWrite(&handle, 4096, 8192);
    EXPECT_FALSE(handle.IsPreallocationEnabled());
    EXPECT_NE(
        capture.GetText().find("Failed to preallocate file in CLinuxAsyncEngine::PrepareForWrite. Following "
                               "write requests may be executed synchronously: "),
        std::string::npos)
        << capture.GetText();
    const size_t events = sink.Events().size();
    EXPECT_GE(events, 2u);
    engine.PrepareForWrite(&handle, 4096, 8192);
    EXPECT_EQ(script.Count("fallocate"), 1);
    EXPECT_EQ(sink.Events().size(), events);
}

TEST(LinuxAsyncEngine, ForeignHandlesAndATerminatedEngine) {
    aio_script_t script;
    const posix::CScopedSysCalls installed(script);
    CLinuxAsyncEngine engine(2);
    struct foreign_handle_t : io::async::IFileHandle {};
    foreign_handle_t foreign;
    char byte = 0;
    const auto failure = testsupport::FailureOf;
    EXPECT_NE(failure([&] {
                  engine.ReadAsync(&foreign, 0, &byte, 1, 0);
              }).find("Invalid IFileHandle type for CLinuxAsyncEngine::CallAsyncIoImpl operation."),
              std::string::npos);
    EXPECT_NE(failure([&] {
                  engine.PrepareForWrite(nullptr, 0, 1);
              }).find("Invalid IFileHandle type for CLinuxAsyncEngine::PrepareForWrite operation."),
              std::string::npos);
    EXPECT_FALSE(engine.Cancel(0));
    engine.Terminate();
    engine.Terminate();
    EXPECT_TRUE(engine.Cancel(0));
    EXPECT_FALSE(engine.QueryRetry(SAsyncIoRequestResult{}).retry);
}

// The real calls, with the next call of one kind held on its way into the kernel (the thread has
// read the context's name and not yet entered) until the test lets it go, and a log of which context
// each call reached, in order. The end's own wake-ups are never held.
class entry_gate_t : public posix::CRealSysCalls {
public:
    enum class call_t { none, submit, wait };

    void Arm(call_t call) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_armed = call;
    }
    bool Holding() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_holding;
    }
    void Let() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_let = true;
        m_changed.notify_all();
    }
    // The position of the first entry, -1 when there is none.
    int Position(const std::string& what, aio_context_t context) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const std::string entry = what + " " + std::to_string(context);
        for (size_t i = 0; i < m_log.size(); ++i)
            if (m_log[i] == entry) return static_cast<int>(i);
        return -1;
    }
    aio_context_t FirstContext() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_contexts.empty() ? 0 : m_contexts.front();
    }

    int io_setup(unsigned nrEvents, aio_context_t* context) override {
        const int result = CRealSysCalls::io_setup(nrEvents, context);
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (result == 0) m_contexts.push_back(*context);
        return result;
    }
    int io_submit(aio_context_t context, long count, iocb** blocks) override {
        const bool wakeUp = blocks[0]->aio_data == posix::kernel_aio_context_t::kWakeData;
        if (!wakeUp) Hold(call_t::submit);
        const int result = CRealSysCalls::io_submit(context, count, blocks);
        const int error = errno;
        Note(wakeUp ? "wake-up" : "submitted", context);
        errno = error;
        return result;
    }
    int io_getevents(aio_context_t context, long minNr, long nr, io_event* events,
                     timespec* timeout) override {
        Hold(call_t::wait);
        const int result = CRealSysCalls::io_getevents(context, minNr, nr, events, timeout);
        const int error = errno;
        Note("waited", context);
        errno = error;
        return result;
    }
    int io_destroy(aio_context_t context) override {
        Note("destroy", context);
        return CRealSysCalls::io_destroy(context);
    }

private:
    void Hold(call_t call) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_armed != call) return;
        m_armed = call_t::none;
        m_holding = true;
        m_changed.wait(lock, [this] { return m_let; });
        m_holding = false;
    }
    void Note(const std::string& what, aio_context_t context) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_log.push_back(what + " " + std::to_string(context));
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    call_t m_armed = call_t::none;
    bool m_holding = false;
    bool m_let = false;
    std::vector<std::string> m_log;
    std::vector<aio_context_t> m_contexts;
};

// A read's task that keeps what its buffer held when it was told, and the thread that told it.
class snapshot_task_t : public io::io_async_task_t {
public:
    explicit snapshot_task_t(const aligned_buffer_t& buffer) : m_buffer(buffer) {}
    void Complete(uint64_t bytes) override { End(bytes, ""); }
    void Failed(const std::exception& e) override { End(0, e.what()); }
    int Calls() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    uint64_t Bytes() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_bytes;
    }
    std::string Failure() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_failure;
    }
    std::string Snapshot() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_snapshot;
    }
    std::thread::id Thread() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_thread;
    }

private:
    void End(uint64_t bytes, const std::string& failure) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        ++m_calls;
        m_bytes = bytes;
        m_failure = failure;
        m_snapshot.assign(m_buffer.data, m_buffer.size);
        m_thread = std::this_thread::get_id();
    }
    const aligned_buffer_t& m_buffer;
    mutable std::mutex m_mutex;
    int m_calls = 0;
    uint64_t m_bytes = 0;
    std::string m_failure;
    std::string m_snapshot;
    std::thread::id m_thread;
};

// A context over the kernel's engine with request processors of its own, which note their threads
// and run until the context is closed or terminated.
struct kernel_context_t {
    kernel_context_t(uint32_t slots, int processors)
        : context(std::make_shared<io::async::CAsyncIoContext>(slots,
                                                               std::make_unique<CLinuxAsyncEngine>(slots))) {
        for (int i = 0; i < processors; ++i)
            threads.emplace_back([this] {
                {
                    const std::lock_guard<std::mutex> lock(mutex);
                    ids.insert(std::this_thread::get_id());
                }
                for (;;) {
                    const int status = context->WaitAndProcess(60000);
                    if (status == io::async::Closed || status == io::async::Terminated) {
                        const std::lock_guard<std::mutex> lock(mutex);
                        statuses.push_back(status);
                        return;
                    }
                }
            });
    }
    ~kernel_context_t() {
        context->TerminateAll();
        Join();
    }
    void Join() {
        for (std::thread& thread : threads)
            thread.join();
        threads.clear();
    }
    bool IsProcessor(std::thread::id id) {
        const std::lock_guard<std::mutex> lock(mutex);
        return ids.count(id) != 0;
    }

    std::shared_ptr<io::async::CAsyncIoContext> context;
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::set<std::thread::id> ids;
    std::vector<int> statuses;
};

// Reads through a context with the kernel's engine and checks the bytes; its task is told once, on a
// processor thread.
void ReadThrough(kernel_context_t& kernel, io::async::OSFileHandle& handle, const std::string& bytes) {
    aligned_buffer_t buffer(kReadSize);
    const auto task = boost::make_shared<snapshot_task_t>(buffer);
    const uint64_t file = kernel.context->AllocateFileHandleId();
    kernel.context->ReadAsync(&handle, file, buffer.data, kReadSize, 0, task);
    ASSERT_TRUE(Await([&] { return task->Calls() == 1; })) << "the read's completion went elsewhere";
    kernel.context->WaitFileRequests(file);
    EXPECT_EQ(task->Failure(), "");
    EXPECT_EQ(task->Bytes(), kReadSize);
    EXPECT_EQ(std::memcmp(buffer.data, bytes.data(), kReadSize), 0);
    EXPECT_TRUE(kernel.IsProcessor(task->Thread()));
}

// A file of random bytes read with direct I/O, the gated calls installed, and every end of a kernel
// AIO context letting the held call go once it waits for it.
struct end_fixture_t {
    testsupport::TempDir dir{"aio"};
    const std::string bytes = RandomBytes(kBlock);
    io::async::OSFileHandle handle{posix::posix_file_t::OpenFile4ReadDirect(dir.WriteFile("data.bin", bytes)),
                                   false};
    entry_gate_t gate;
    const posix::CScopedSysCalls installed{gate};
    const posixtest::scoped_end_wait_hook_t hook{[this] { gate.Let(); }};
};

// The kernel names an AIO context by its ring's address, and the next context of the process most
// likely gets the address of one just destroyed. A caller that has read the context's name for its
// io_submit but not yet entered the kernel when everything is terminated: the end waits for it, so
// its read reaches the live context and io_destroy (which waits for the read) comes after. Its task
// hears of the termination once, not on the caller's thread, and nothing writes its buffer
// afterwards; a context made next gets its own completions.
TEST(LinuxAsyncEngine, TheEndWaitsForASubmissionOnItsWayIntoTheKernel) {
    ZU_REQUIRE_AIO();
    end_fixture_t f;
    entry_gate_t& gate = f.gate;
    io::async::OSFileHandle& handle = f.handle;
    const std::string& bytes = f.bytes;
    aligned_buffer_t buffer(kReadSize);
    std::memset(buffer.data, 0, kReadSize);
    const auto task = boost::make_shared<snapshot_task_t>(buffer);
    auto first = std::make_unique<kernel_context_t>(4, 2);
    const aio_context_t firstContext = gate.FirstContext();
    gate.Arm(entry_gate_t::call_t::submit);
    std::thread::id callerThread;
    std::thread caller([&] {
        callerThread = std::this_thread::get_id();
        first->context->ReadAsync(&handle, 1, buffer.data, kReadSize, 0, task);
    });
    ASSERT_TRUE(Await([&] { return gate.Holding(); }));
    first->context->TerminateAll();
    // The next context, most likely at the same address, before the held caller would go on if the
    // end had not waited for it.
    kernel_context_t second(4, 2);
    gate.Let();
    caller.join();
    first->Join();
    EXPECT_EQ(task->Calls(), 1);
    EXPECT_EQ(task->Failure(), "Asynchronous request operation has been terminated.");
    EXPECT_NE(task->Thread(), callerThread);
    const int submitted = gate.Position("submitted", firstContext);
    ASSERT_GE(submitted, 0) << "the read never reached its own context";
    EXPECT_LT(submitted, gate.Position("destroy", firstContext));
    // The read was over before its task heard of the end.
    EXPECT_EQ(task->Snapshot(), bytes.substr(0, kReadSize));
    ReadThrough(second, handle, bytes);
    EXPECT_EQ(std::string(buffer.data, kReadSize), task->Snapshot())
        << "the buffer was written after its task was told";
}

// An idle processor that has read the context's name for its io_getevents but not yet entered the
// kernel when the context is closed: the end wakes it and waits for it before io_destroy, so it never
// waits in (and takes the completions of) the next context the kernel puts at the same address.
TEST(LinuxAsyncEngine, TheEndWaitsForAWaitOnItsWayIntoTheKernel) {
    ZU_REQUIRE_AIO();
    end_fixture_t f;
    entry_gate_t& gate = f.gate;
    io::async::OSFileHandle& handle = f.handle;
    const std::string& bytes = f.bytes;
    gate.Arm(entry_gate_t::call_t::wait);
    auto first = std::make_unique<kernel_context_t>(4, 1);
    const aio_context_t firstContext = gate.FirstContext();
    ASSERT_TRUE(Await([&] { return gate.Holding(); }));
    first->context->Close();
    kernel_context_t second(4, 1);
    gate.Let();
    first->Join();
    EXPECT_EQ(first->statuses, std::vector<int>{io::async::Closed});
    const int waited = gate.Position("waited", firstContext);
    ASSERT_GE(waited, 0) << "the processor never waited in its own context";
    EXPECT_LT(waited, gate.Position("destroy", firstContext));
    ReadThrough(second, handle, bytes);
}

// The real calls, watched and disturbed for the tests of the end's wake-ups and of refusals for now:
// counts the threads inside io_getevents and notes whether one came back with the end's wake-up;
// refuses the end's wake-ups (with refuseWakeUps) and the reads' submissions (calls
// refuseReadsFrom .. refuseReadsUntil - 1 of them, -1: for good) with EAGAIN. Any thread.
class wake_watch_t : public posix::CRealSysCalls {
public:
    std::atomic<bool> refuseWakeUps{false};
    std::atomic<int> refuseReadsFrom{-1};
    std::atomic<int> refuseReadsUntil{-1};

    int io_submit(aio_context_t context, long count, iocb** blocks) override {
        if (blocks[0]->aio_data == posix::kernel_aio_context_t::kWakeData) {
            if (refuseWakeUps) {
                errno = EAGAIN;
                return -1;
            }
            return CRealSysCalls::io_submit(context, count, blocks);
        }
        const int call = m_readSubmissions++;
        if (refuseReadsFrom >= 0 && call >= refuseReadsFrom &&
            (refuseReadsUntil < 0 || call < refuseReadsUntil)) {
            errno = EAGAIN;
            return -1;
        }
        return CRealSysCalls::io_submit(context, count, blocks);
    }
    int io_getevents(aio_context_t context, long minNr, long nr, io_event* events,
                     timespec* timeout) override {
        ++m_waiting;
        const int result = CRealSysCalls::io_getevents(context, minNr, nr, events, timeout);
        const int error = errno;
        for (int i = 0; i < result; ++i)
            if (events[i].data == posix::kernel_aio_context_t::kWakeData) m_sawWakeUp = true;
        --m_waiting;
        errno = error;
        return result;
    }
    int Waiting() const { return m_waiting.load(); }
    bool SawWakeUp() const { return m_sawWakeUp.load(); }
    int ReadSubmissions() const { return m_readSubmissions.load(); }

private:
    std::atomic<int> m_waiting{0};
    std::atomic<bool> m_sawWakeUp{false};
    std::atomic<int> m_readSubmissions{0};
};

// Lowers the soft limit of descriptors to the lowest free one, so that the process can make no new
// descriptor until the scope ends.
class no_descriptor_left_t {
public:
    no_descriptor_left_t() {
        EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &m_saved), 0);
        const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        EXPECT_GE(lowestFree, 0);
        ::close(lowestFree);
        rlimit lowered = m_saved;
        lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        const int probe = ::dup(2);
        EXPECT_EQ(probe, -1) << "a descriptor could still be made";
        if (probe >= 0) ::close(probe);
    }
    ~no_descriptor_left_t() { Restore(); }
    void Restore() {
        if (m_restored) return;
        ::setrlimit(RLIMIT_NOFILE, &m_saved);
        m_restored = true;
    }
    no_descriptor_left_t(const no_descriptor_left_t&) = delete;
    no_descriptor_left_t& operator=(const no_descriptor_left_t&) = delete;

private:
    rlimit m_saved{};
    bool m_restored = false;
};

// The end of a context whose processor waits in io_getevents for up to a minute returns within a
// bound far below that wait, and does not hold another caller of the context either, when the
// process has no descriptor left (its wake-up needs none it does not have already: the processor
// leaves with the end's own completion) and when no wake-up can be posted at all (the processor's
// waits are slices that end soon by themselves).
TEST(LinuxAsyncEngine, TheEndIsBoundedWhenItsWakeUpCannotBeMade) {
    ZU_REQUIRE_AIO();
    // The case with descriptors comes first: the sanitizers' checks of a call site want descriptors
    // the first time they meet it.
    for (const bool noDescriptor : {false, true}) {
        SCOPED_TRACE(noDescriptor ? "no descriptor left" : "no wake-up posted");
        // The processor's waits are slices of a long wait, shortened here so that none lasts seconds.
        std::optional<threads_testing::CScopedLongWaits> shortSlices;
        if (!noDescriptor) shortSlices.emplace(20);
        wake_watch_t watch;
        const posix::CScopedSysCalls installed(watch);
        kernel_context_t kernel(4, 1);
        ASSERT_TRUE(Await([&] { return watch.Waiting() == 1; }));
        std::atomic<bool> ended{false};
        std::atomic<bool> answered{false};
        // The threads are made first: a new thread's start may want a descriptor of its own (the
        // sanitizers' checks do).
        const threads_testing::CGate go;
        std::thread ender([&] {
            go.Pass();
            kernel.context->TerminateAll();
            ended = true;
        });
        std::thread other([&] {
            go.Pass();
            EXPECT_GT(kernel.context->AllocateFileHandleId(), 0u);
            answered = true;
        });
        std::optional<no_descriptor_left_t> limit;
        if (noDescriptor)
            limit.emplace();
        else
            watch.refuseWakeUps = true;
        go.Open();
        EXPECT_TRUE(threads_testing::AwaitFlag(ended)) << "the end waited for the processor's own timeout";
        EXPECT_TRUE(threads_testing::AwaitFlag(answered)) << "another caller was held by the end";
        if (limit) limit->Restore();
        ender.join();
        other.join();
        kernel.Join();
        EXPECT_EQ(kernel.statuses, std::vector<int>{io::async::Terminated});
        EXPECT_EQ(watch.SawWakeUp(), noDescriptor);
    }
}

// A submission the kernel refuses for now (EAGAIN) is tried again by the caller after a pause, and
// the read completes; one the kernel keeps refusing fails the caller's read once the refusals have
// lasted their bound, with a text that says why, after a few tries with growing pauses (the pauses
// go through the tick clock, which this test replaces, so nothing waits). The bound is kept in
// monotonic time: setting the system time back or forward meanwhile neither ends it early nor
// stretches it.
TEST(LinuxAsyncEngine, SubmissionsRefusedForNowAreTriedAgainForABoundedTime) {
    ZU_REQUIRE_AIO();
    testsupport::TempDir dir("aio");
    const std::string bytes = RandomBytes(kBlock);
    io::async::OSFileHandle handle(posix::posix_file_t::OpenFile4ReadDirect(dir.WriteFile("data.bin", bytes)),
                                   false);
    {
        wake_watch_t watch;
        watch.refuseReadsFrom = 0;
        watch.refuseReadsUntil = 1;
        const posix::CScopedSysCalls installed(watch);
        kernel_context_t kernel(4, 1);
        ReadThrough(kernel, handle, bytes);
        EXPECT_EQ(watch.ReadSubmissions(), 2);
    }
    constexpr int64_t kHour = 3600 * 1000;
    for (const int64_t wallStep : {int64_t{0}, -kHour, kHour}) {
        SCOPED_TRACE(wallStep);
        wake_watch_t watch;
        watch.refuseReadsFrom = 0;
        const posix::CScopedSysCalls installed(watch);
        threads_testing::CManualTickClock clock;
        const synch::CScopedTickClock ticks(clock);
        // The system time is set during the third pause.
        clock.OnSleep([&](uint64_t) {
            if (clock.Sleeps().size() == 3) clock.StepWallClock(wallStep);
        });
        kernel_context_t kernel(4, 1);
        aligned_buffer_t buffer(kReadSize);
        const auto task = boost::make_shared<snapshot_task_t>(buffer);
        const uint64_t file = kernel.context->AllocateFileHandleId();
        const std::string failure = testsupport::FailureOf(
            [&] { kernel.context->ReadAsync(&handle, file, buffer.data, kReadSize, 0, task); });
        clock.OnSleep(nullptr);
        EXPECT_NE(failure.find("for want of resources"), std::string::npos) << failure;
        EXPECT_NE(failure.find("CAsyncIoContext ReadAsync has failed."), std::string::npos) << failure;
        EXPECT_EQ(task->Calls(), 0) << "the caller hears of the refusal, the task does not";
        const std::vector<int32_t> sleeps = clock.Sleeps();
        EXPECT_EQ(static_cast<size_t>(watch.ReadSubmissions()), sleeps.size() + 1);
        EXPECT_LE(watch.ReadSubmissions(), 40);
        EXPECT_GE(clock.TotalSlept(), posix::aio_again_backoff_t::kGiveUpAfterMs);
        EXPECT_LE(clock.TotalSlept(),
                  posix::aio_again_backoff_t::kGiveUpAfterMs + posix::aio_again_backoff_t::kLongestPauseMs);
        ASSERT_GE(sleeps.size(), 2u);
        EXPECT_EQ(sleeps[0], posix::aio_again_backoff_t::kFirstPauseMs);
        EXPECT_EQ(sleeps[1], 2 * posix::aio_again_backoff_t::kFirstPauseMs) << "the pauses do not grow";
        for (size_t i = 0; i < sleeps.size(); ++i)
            EXPECT_LE(sleeps[i], posix::aio_again_backoff_t::kLongestPauseMs) << i;
        // The slot went back: the next read goes through once the kernel takes it.
        watch.refuseReadsFrom = -1;
        ReadThrough(kernel, handle, bytes);
    }
}

}  // namespace linux_async_engine_test
