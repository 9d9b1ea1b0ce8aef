// Every wait for another thread's work in the I/O stack checks that its thread holds no marked lock,
// whether or not it would have to wait this time: a marked lock held over any of them aborts the
// process at the wait, before it could hang. One case per wait; each runs in a child process.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "disk/core/async_io_wrapper.h"
#include "disk/core/device_file.h"
#include "disk/core/testing/image_files.h"
#include "disk/core/vddk_api_holder.h"
#include "disk/core/waitable_async_io_task.h"
#include "fs/hostfs/retryable/retryable_file_async_read_handle.h"
#include "posix/async/multi_file_async_reader.h"
#include "posix/async/testing/aio_support.h"
#include "posix/async/testing/fake_engine.h"
#include "posix/files/async_file_reader.h"
#include "posix/files/kernel_aio_context.h"
#include "tests/support/temp_dir.h"
#include "threads/events/manual_reset_event.h"
#include "threads/mta/mta_commands_queue.h"
#include "threads/mta/mta_invoke_ctx.h"
#include "threads/synch/held_locks.h"
#include "threads/synch/stack_lock.h"
#include "threads/synch/worker_thread.h"

namespace lock_checks_test {

using event_t = posix::posix_manual_reset_event_t;

// Holds the waiting thread's task in its telling until the test lets it go.
class held_task_t : public io::disk::IAsyncIoTask {
public:
    void Complete() override { Hold(); }
    void Failed(const std::exception&) override { Hold(); }
    event_t entered{false};
    event_t release{false};

private:
    void Hold() {
        entered.Set();
        release.Wait(-1);
    }
};

class no_command_t : public synch::IMtaCommand {
public:
    void Execute() override {}
    std::string GetName() override { return "nothing"; }
};

// A retrying handle's inner file that reads nothing.
class idle_inner_t : public fslib::hostfs::IReopenableAsyncReadHandle {
public:
    std::string GetPath() override { return "\\\\share\\file"; }
    uint32_t GetAlignment() override { return 512; }
    void WaitAll() override {}
    void ReadAsync(void*, size_t, fslib::stream_size_t, const fslib::async_read_task_ptr_t&) override {}
    void Reopen(const std::string&, bool) override {}
};

// What a case builds before it takes the lock, and the wait it then makes under it.
struct waiter_t {
    std::function<void()> wait;
    std::vector<std::shared_ptr<void>> keep;  // dropped after the wait, in a child that aborted before
};

struct case_t {
    const char* name;
    const char* wait;  // as the report names it
    bool needsAio;
    bool ends;  // the wait ends by itself when nothing aborts it
    std::function<waiter_t(const std::string& dir)> make;
};

// A descriptor closed when the last holder goes.
struct fd_t {
    explicit fd_t(int fd) : fd(fd) {}
    ~fd_t() {
        if (fd >= 0) ::close(fd);
    }
    int fd;
};

waiter_t ThreadStillRunning(const std::string&) {
    auto gate = std::make_shared<event_t>(false);
    auto thread = std::make_shared<synch::thread_t>([gate] { gate->Wait(-1); }, "gated");
    return {[thread] { thread->WaitOrThrow(-1); }, {gate, thread}};
}

waiter_t ThreadAlreadyEnded(const std::string&) {
    auto thread = std::make_shared<synch::thread_t>([] {}, "ended");
    thread->WaitForFinish(-1);
    return {[thread] { thread->Join(); }, {thread}};
}

waiter_t QueueWithRoom(const std::string&) {
    auto queue = std::make_shared<synch::CMtaCommandsQueue>(boost::make_shared<synch::CMtaAwakeEvt>(), 4);
    auto context = boost::make_shared<synch::CMtaInvokeCtx>(boost::make_shared<no_command_t>());
    return {[queue, context] { queue->Push(context); }, {queue}};
}

waiter_t AioContextWithoutUses(const std::string&) {
    auto context = std::make_shared<posix::kernel_aio_context_t>(4, "no AIO context");
    return {[context] { context->End(); }, {context}};
}

std::shared_ptr<fd_t> OpenFile(const std::string& dir) {
    const std::string path = dir + "/file";
    disktest::WriteImage(path, std::string(4096, 'x'));
    return std::make_shared<fd_t>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

waiter_t IdleReader(const std::string& dir) {
    auto fd = OpenFile(dir);
    auto reader = posix::CAsyncFileReader::Create(fd->fd, 4);
    return {[reader] { reader->End(); }, {fd}};
}

// The reader's thread has taken the settled reads out of its lists and tells one of them: nothing is
// left in the lists, and the end still waits for that thread.
waiter_t ReaderTelling(const std::string& dir) {
    auto fd = OpenFile(dir);
    auto reader = posix::CAsyncFileReader::Create(fd->fd, 4);
    auto buffer = std::make_shared<std::string>(512, '\0');
    auto task = boost::make_shared<held_task_t>();
    reader->ReadAsync(0, 512, buffer->data(), task);
    task->entered.Wait(-1);
    return {[reader] { reader->End(); },
            {fd, buffer, std::make_shared<boost::shared_ptr<held_task_t>>(task)}};
}

waiter_t RequestProcessor(const std::string&) {
    auto reader = std::make_shared<io::async::CMultiFileAsyncReader>(
        4, boost::make_shared<synch::completion_port_t>(), 1, std::make_unique<asynctest::fake_engine_t>());
    auto held = std::make_shared<std::shared_ptr<io::async::CMultiFileAsyncReader>>(reader);
    return {[held] { held->reset(); }, {}};
}

waiter_t RetryingHandle(const std::string&) {
    auto reader = std::make_shared<io::async::CMultiFileAsyncReader>(
        4, boost::make_shared<synch::completion_port_t>(), 1, std::make_unique<asynctest::fake_engine_t>());
    auto handle = std::make_shared<std::unique_ptr<fslib::hostfs::retryable::CRetryableFileAsyncReadHandle>>(
        std::make_unique<fslib::hostfs::retryable::CRetryableFileAsyncReadHandle>(
            "\\\\share\\file", false, reader, 3, 10000,
            [](const std::string&, bool,
               const fslib::async_read_ctx_ptr_t&) -> fslib::hostfs::retryable::reopenable_handle_ptr_t {
                return std::make_unique<idle_inner_t>();
            }));
    return {[handle] { handle->reset(); }, {reader}};
}

// A retrying handle over an inner file that reads nothing.
std::shared_ptr<fslib::hostfs::retryable::CRetryableFileAsyncReadHandle> IdleRetryingHandle(
    const std::shared_ptr<io::async::CMultiFileAsyncReader>& reader) {
    return std::make_shared<fslib::hostfs::retryable::CRetryableFileAsyncReadHandle>(
        "\\\\share\\file", false, reader, 3, 10000,
        [](const std::string&, bool,
           const fslib::async_read_ctx_ptr_t&) -> fslib::hostfs::retryable::reopenable_handle_ptr_t {
            return std::make_unique<idle_inner_t>();
        });
}

// No reopen is under way: the read waits for nobody this time, and its check comes before the
// submission's.
waiter_t RetryingHandleRead(const std::string&) {
    auto reader = std::make_shared<io::async::CMultiFileAsyncReader>(
        4, boost::make_shared<synch::completion_port_t>(), 1, std::make_unique<asynctest::fake_engine_t>());
    auto handle = IdleRetryingHandle(reader);
    auto buffer = std::make_shared<std::string>(512, '\0');
    return {[handle, buffer] {
                handle->ReadAsync(buffer->data(), 512, 0, boost::make_shared<asynctest::counted_task_t>());
            },
            {handle, reader, buffer}};
}

// Nothing is in flight nor waits for a retry: WaitAll waits for nobody this time.
waiter_t RetryingHandleWaitAll(const std::string&) {
    auto reader = std::make_shared<io::async::CMultiFileAsyncReader>(
        4, boost::make_shared<synch::completion_port_t>(), 1, std::make_unique<asynctest::fake_engine_t>());
    auto handle = IdleRetryingHandle(reader);
    return {[handle] { handle->WaitAll(); }, {handle, reader}};
}

std::shared_ptr<disklib::async::CAsyncIoWrapper> DeviceEngine(const std::string& dir) {
    const std::string image = dir + "/image.raw";
    disktest::WriteImage(image, std::string(8192, 'x'));
    return std::make_shared<disklib::async::CAsyncIoWrapper>(
        disklib::lin::OpenDeviceFile4ReadWrite(image, true, true),
        boost::make_shared<disklib::CDeviceIoStats>("engine", 0), filesys::CAlignedBounceBuffer{512, true},
        8192, 4, false, std::make_unique<asynctest::fake_engine_t>());
}

waiter_t DeviceRequestsInFlight(const std::string& dir) {
    auto engine = DeviceEngine(dir);
    return {[engine] { engine->WaitForAllAsyncRequests(); }, {engine}};
}

// No other write holds the turn: taking it waits for nobody this time.
waiter_t DeviceWriteTurn(const std::string& dir) {
    auto engine = DeviceEngine(dir);
    static const std::string bytes(100, 'w');
    auto holder = buffers::CAnyBufferHolder::Create(bytes.data(), bytes.size());
    return {[engine, holder] { engine->WriteAsync(1000, holder); }, {engine}};
}

// No write is in flight: the read's wait for writes waits for nobody this time, and its check comes
// before the submission's.
waiter_t DeviceReadBehindWrites(const std::string& dir) {
    auto engine = DeviceEngine(dir);
    auto buffer = std::make_shared<std::string>(512, '\0');
    return {[engine, buffer] {
                engine->ReadAsync(0, 512, buffer->data(), io::disk::CWaitableAsyncIoTask::Create());
            },
            {engine, buffer}};
}

// No other caller builds: the holder is destroyed, and the call would only refuse.
waiter_t VddkInterfaceBuild(const std::string&) {
    auto holder = std::make_shared<disklib::vddk::api::CVddkApiHolder>();
    holder->Destroy();
    return {[holder] { holder->GetApi(false, false); }, {holder}};
}

waiter_t ReadOfADeviceFile(const std::string&) {
    auto task = io::disk::CWaitableAsyncIoTask::Create();
    return {[task] { task->Wait(); }, {}};
}

const std::vector<case_t>& Cases() {
    static const std::vector<case_t> cases = {
        {"a thread that still runs", "the end of thread \\[gated\\]", false, false, ThreadStillRunning},
        {"a thread that has ended", "the end of thread \\[ended\\]", false, true, ThreadAlreadyEnded},
        {"an apartment's queue with room", "room in an apartment's command queue", false, true,
         QueueWithRoom},
        {"a kernel AIO context without uses", "the end of a kernel AIO context, which waits for its uses",
         true, true, AioContextWithoutUses},
        {"a file's reader with nothing to tell", "the end of a file's asynchronous reader", true, true,
         IdleReader},
        {"a file's reader while its thread tells", "the end of a file's asynchronous reader", true, false,
         ReaderTelling},
        {"a request processor", "the end of an asynchronous I/O request processor", false, true,
         RequestProcessor},
        {"a retrying file's retry thread", "the end of a retrying file's retry thread", false, true,
         RetryingHandle},
        {"a read of a retrying file, which waits out a reopen", "the reopen of a retrying file", false, true,
         RetryingHandleRead},
        {"a retrying file's reads in flight and retries", "the reads in flight of a retrying file", false,
         true, RetryingHandleWaitAll},
        {"a device file's requests in flight", "the requests in flight of a device file", false, true,
         DeviceRequestsInFlight},
        {"the turn of a write that reads around itself",
         "the turn of an earlier write that reads around itself", false, false, DeviceWriteTurn},
        {"a read of a device file", "an asynchronous read or write", false, false, ReadOfADeviceFile},
        {"a device file's read behind writes in flight",
         "the writes in flight of a device file, which a read waits for", false, false,
         DeviceReadBehindWrites},
        {"another caller's build of the VDDK interface", "another caller's build of the VDDK interface",
         false, false, VddkInterfaceBuild},
    };
    return cases;
}

class LockChecks : public testing::Test {
protected:
    void SetUp() override {
        if (!synch::kHeldLockChecks) GTEST_SKIP() << "this build has no lock checks";
        // The children have threads of their own: each starts afresh.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
    testsupport::TempDir m_dir{"lockchecks"};
};

TEST_F(LockChecks, AMarkedLockHeldOverAnyWaitForAnotherThreadAborts) {
    for (const case_t& c : Cases()) {
        SCOPED_TRACE(c.name);
        if (c.needsAio && !asynctest::AioRefusal().empty()) continue;
        EXPECT_DEATH(
            {
                waiter_t waiter = c.make(m_dir.Path());
                synch::stack_mutex_t disk{"test's disk"};
                const std::lock_guard<synch::stack_mutex_t> lock(disk);
                waiter.wait();
            },
            std::string("A wait for another thread \\(") + c.wait +
                "\\) came while this thread holds test's disk: ");
    }
}

// What the checks reported, instead of the abort.
std::vector<std::string> g_reports;
void Record(const char* wait, const std::string& held) {
    g_reports.push_back(std::string(wait) + ": " + held);
}

// The same waits under a lock left unmarked go on: the lock says why it needs no mark.
TEST_F(LockChecks, AnUnmarkedLockIsLeftAlone) {
    g_reports.clear();
    const synch::held_lock_violation_t previous = synch::SetHeldLockViolationHandler(&Record);
    for (const case_t& c : Cases()) {
        SCOPED_TRACE(c.name);
        if (!c.ends || (c.needsAio && !asynctest::AioRefusal().empty())) continue;
        waiter_t waiter = c.make(m_dir.Path());
        synch::stack_mutex_t plain{synch::not_marked("the test's: held over nothing the waits need")};
        const std::lock_guard<synch::stack_mutex_t> lock(plain);
        waiter.wait();
    }
    synch::SetHeldLockViolationHandler(previous);
    EXPECT_EQ(g_reports, std::vector<std::string>());
}

}  // namespace lock_checks_test
