#include "disk/core/async_io_wrapper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "core/exc/runtime_exc.h"
#include "disk/core/async_write_callback.h"
#include "disk/core/device_file.h"
#include "disk/core/testing/disk_fakes.h"
#include "disk/core/testing/image_files.h"
#include "disk/core/waitable_async_io_task.h"
#include "logging/log_capture.h"
#include "posix/async/testing/aio_support.h"
#include "posix/async/testing/fake_engine.h"
#include "tests/support/failure_of.h"
#include "tests/support/temp_dir.h"
#include "threads/testing/await.h"

namespace async_io_wrapper_test {

using disklib::async::CAsyncIoWrapper;
using io::async::SAsyncIoRequestResult;
using testsupport::FailureOf;

// A fake engine that notes, for each read submitted, whether the test had let the writes finish.
class OrderedEngine : public asynctest::fake_engine_t {
public:
    void ReadAsync(io::async::IFileHandle* handle, uint32_t index, void* buffer, uint64_t size,
                   uint64_t offset) override {
        readsAfterWrites.push_back(writesReleased.load());
        asynctest::fake_engine_t::ReadAsync(handle, index, buffer, size, offset);
    }
    void WriteAsync(io::async::IFileHandle* handle, uint32_t index, const void* buffer, uint64_t size,
                    uint64_t offset) override {
        if (refuseWrites) throw exc::runtime_exc_t("io_submit refused the write");
        asynctest::fake_engine_t::WriteAsync(handle, index, buffer, size, offset);
    }
    std::atomic<bool> writesReleased{false};
    std::atomic<bool> refuseWrites{false};
    std::vector<bool> readsAfterWrites;  // written by the submitting thread only
};

struct Fixture : public ::testing::Test {
    testsupport::TempDir dir{"asyncwrapper"};
    std::string image = dir / "image.raw";
    disklib::CDeviceIoStats::ptr_t stats = boost::make_shared<disklib::CDeviceIoStats>("engine", 0);
    filesys::CAlignedBounceBuffer alignment{512, true};

    posix::posix_file_ptr_t Open() { return disklib::lin::OpenDeviceFile4ReadWrite(image, true, true); }
    // An engine over the image through the fake engine; engine points at it while the wrapper lives.
    std::unique_ptr<CAsyncIoWrapper> WithFake(OrderedEngine*& engine, uint64_t deviceSize) {
        auto owned = std::make_unique<OrderedEngine>();
        engine = owned.get();
        return std::make_unique<CAsyncIoWrapper>(Open(), stats, alignment, deviceSize, 4, false,
                                                 std::move(owned));
    }
};

using AsyncIoWrapper = Fixture;

TEST_F(AsyncIoWrapper, NativeTransfersMatchTheImage) {
    ZU_REQUIRE_AIO();
    std::string expected = disktest::RandomBytes(65536, 7);
    disktest::WriteImage(image, expected);
    {
        CAsyncIoWrapper engine(Open(), stats, alignment, expected.size(), 8, false);
        // An unaligned read widens to whole sectors and copies out only what was asked.
        std::string got(100, '\0');
        auto task = io::disk::CWaitableAsyncIoTask::Create();
        engine.ReadAsync(1000, 100, got.data(), task);
        task->Wait();
        EXPECT_EQ(got, expected.substr(1000, 100));

        // Aligned, unaligned position, a block past the device end; a read right behind them sees
        // them all.
        const std::string a = disktest::RandomBytes(4096, 8), c = disktest::RandomBytes(333, 10),
                          d = disktest::RandomBytes(100, 11);
        engine.WriteAsync(8192, buffers::CAnyBufferHolder::Create(a.data(), a.size()));
        engine.WriteAsync(5000, buffers::CAnyBufferHolder::Create(c.data(), c.size()));
        engine.WriteAsync(65536 + 10, buffers::CAnyBufferHolder::Create(d.data(), d.size()));
        expected.replace(8192, a.size(), a);
        expected.replace(5000, c.size(), c);
        std::string back(8192, '\0');
        task = io::disk::CWaitableAsyncIoTask::Create();
        engine.ReadAsync(4096 + 1, 8192, back.data(), task);
        task->Wait();
        EXPECT_EQ(back, expected.substr(4096 + 1, 8192));
        engine.WaitForAllAsyncRequests();
    }
    const std::string onDisk = disktest::ReadImage(image);
    ASSERT_EQ(onDisk.size(), 65536u + 512u);
    EXPECT_EQ(onDisk.substr(0, 65536), expected);
    // The block past the end carries zeros around the request, not the bounce block's old bytes.
    EXPECT_EQ(onDisk.substr(65536),
              std::string(10, '\0') + disktest::RandomBytes(100, 11) + std::string(402, '\0'));
    EXPECT_EQ(stats->Describe(),
              "8292 bytes read unaligned (2 requests), 4096 bytes written (1 requests), 433 bytes written "
              "unaligned (1 requests with unaligned buffer, 1 requests with unaligned position)");
}

TEST_F(AsyncIoWrapper, ExtendAndTrimGrowsTheFileToWholeSectorsAndCutsItBack) {
    ZU_REQUIRE_AIO();
    disktest::WriteImage(image, disktest::RandomBytes(1000, 12));
    {
        CAsyncIoWrapper engine(Open(), stats, alignment, 3000, 2, true);
        EXPECT_EQ(disktest::ReadImage(image).size(), 3072u);
        const std::string tail = disktest::RandomBytes(200, 13);
        engine.WriteAsync(2800, buffers::CAnyBufferHolder::Create(tail.data(), tail.size()));
    }
    const std::string onDisk = disktest::ReadImage(image);
    ASSERT_EQ(onDisk.size(), 3000u);
    EXPECT_EQ(onDisk.substr(0, 1000), disktest::RandomBytes(1000, 12));
    EXPECT_EQ(onDisk.substr(2800), disktest::RandomBytes(200, 13));
}

TEST_F(AsyncIoWrapper, UnalignedReadIsWidenedAndAShortOneFailsItsTask) {
    disktest::WriteImage(image, disktest::RandomBytes(8192, 14));
    OrderedEngine* fake = nullptr;
    const auto engine = WithFake(fake, 8192);
    std::string got(100, '\0');
    auto task = io::disk::CWaitableAsyncIoTask::Create();
    engine->ReadAsync(1000, 100, got.data(), task);
    ASSERT_EQ(fake->SubmissionCount(), 1u);
    const auto read = fake->Submissions()[0];
    EXPECT_FALSE(read.write);
    EXPECT_EQ(read.size, 1024u);
    // The kernel answers with less than the widened length: a failure of the task, nothing thrown.
    fake->Finish(SAsyncIoRequestResult::Succeeded(read.index, 600));
    EXPECT_EQ(FailureOf([&] { task->Wait(); }),
              "Retrieved less bytes from the storage [600] than required [1024].");
    EXPECT_NO_THROW(engine->WaitForAllAsyncRequests());
}

TEST_F(AsyncIoWrapper, AFailedWriteSurfacesOnTheNextCall) {
    disktest::WriteImage(image, disktest::RandomBytes(8192, 15));
    const std::string bytes(512, 'w');
    // Outlives a read that a broken build lets through.
    std::string buffer(512, '\0');
    const auto read = [&buffer](CAsyncIoWrapper& engine) {
        engine.ReadAsync(0, 512, buffer.data(), io::disk::CWaitableAsyncIoTask::Create());
    };
    struct case_t {
        std::string name;
        // The failed write's telling stays under way, its done event set, until the next call returned
        // (only a call that waits for the write's event, not for its request, can return meanwhile).
        bool tellingHeld;
        std::function<void(CAsyncIoWrapper&)> next;
    };
    // Each call that comes next finds the failure; the ones that would wait first wait for it.
    const case_t cases[] = {
        {"read", false, read},
        {"read while the write's telling is still under way", true, read},
        {"wait", false, [](CAsyncIoWrapper& engine) { engine.WaitForAllAsyncRequests(); }},
        // An unaligned write inside the device waits for everything before it reads around itself.
        {"write", false, [&](CAsyncIoWrapper& engine) {
             engine.WriteAsync(10, buffers::CAnyBufferHolder::Create(bytes.data(), 10));
         }}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        OrderedEngine* fake = nullptr;
        const auto engine = WithFake(fake, 8192);
        std::promise<void> released;
        std::shared_future<void> release = released.get_future().share();
        if (c.tellingHeld)
            disklib::async::CAsyncWriteCallback::SetToldHookForTesting([release] { release.wait(); });
        engine->WriteAsync(0, buffers::CAnyBufferHolder::Create(bytes.data(), bytes.size()));
        fake->Finish(
            SAsyncIoRequestResult::Unsuccessful(fake->Submissions()[0].index, SAsyncIoRequestResult::Failed,
                                                boost::make_shared<exc::runtime_exc_t>("disk gone")));
        EXPECT_NE(FailureOf([&] { c.next(*engine); }).find("disk gone"), std::string::npos);
        disklib::async::CAsyncWriteCallback::SetToldHookForTesting({});
        released.set_value();
        // A read let through (a broken build) is finished, so that the wait below cannot hang on it.
        const auto submissions = fake->Submissions();
        for (size_t n = 1; n < submissions.size(); ++n)
            fake->Finish(SAsyncIoRequestResult::Succeeded(submissions[n].index, submissions[n].size));
        // Told once: the next call is clean.
        EXPECT_NO_THROW(engine->WaitForAllAsyncRequests());
    }
}

// A write the engine refuses was never queued: its caller hears of it from the throw, and no later
// call waits for its completion, which never comes. Every submission the next call makes is completed.
TEST_F(AsyncIoWrapper, AWriteTheEngineRefusedLeavesNothingToWaitFor) {
    disktest::WriteImage(image, disktest::RandomBytes(8192, 19));
    std::string buffer(512, '\0');
    const std::string bytes(512, 'r');
    const std::vector<std::pair<std::string, std::function<void(CAsyncIoWrapper&)>>> nextCalls = {
        {"read",
         [&](CAsyncIoWrapper& engine) {
             auto task = io::disk::CWaitableAsyncIoTask::Create();
             engine.ReadAsync(0, 512, buffer.data(), task);
             task->Wait();
         }},
        {"wait", [](CAsyncIoWrapper& engine) { engine.WaitForAllAsyncRequests(); }},
        {"unaligned write", [&](CAsyncIoWrapper& engine) {
             engine.WriteAsync(10, buffers::CAnyBufferHolder::Create(bytes.data(), 10));
             engine.WaitForAllAsyncRequests();
         }}};
    for (const auto& [name, next] : nextCalls) {
        SCOPED_TRACE(name);
        OrderedEngine* fake = nullptr;
        std::shared_ptr<CAsyncIoWrapper> engine = WithFake(fake, 8192);
        fake->refuseWrites = true;
        EXPECT_NE(FailureOf([&] {
                      engine->WriteAsync(0, buffers::CAnyBufferHolder::Create(bytes.data(), bytes.size()));
                  }).find("io_submit refused the write"),
                  std::string::npos);
        fake->refuseWrites = false;
        std::atomic<bool> returned{false};
        std::string failure;
        std::thread caller([&] {
            failure = FailureOf([&] { next(*engine); });
            returned = true;
        });
        size_t finished = 0;
        const bool ended = threads_testing::Await([&] {
            const auto submissions = fake->Submissions();
            for (; finished < submissions.size(); ++finished)
                fake->Finish(SAsyncIoRequestResult::Succeeded(submissions[finished].index,
                                                              submissions[finished].size));
            return returned.load();
        });
        if (!ended) {
            caller.detach();
            // The engine stays with a thread that never ends, so that the test fails instead of hanging.
            std::thread([held = std::move(engine)] {
                std::promise<void> never;
                never.get_future().wait();
            }).detach();
            FAIL() << "the next call waits for the refused write";
        }
        caller.join();
        EXPECT_EQ(failure, testsupport::kNoFailure);
    }
}

TEST_F(AsyncIoWrapper, AReadStartsOnlyAfterTheWritesBeforeIt) {
    disktest::WriteImage(image, disktest::RandomBytes(8192, 16));
    OrderedEngine* fake = nullptr;
    const auto engine = WithFake(fake, 8192);
    const std::string bytes(512, 'o');
    engine->WriteAsync(512, buffers::CAnyBufferHolder::Create(bytes.data(), bytes.size()));
    const auto write = fake->Submissions()[0];
    std::string buffer(512, '\0');
    auto task = io::disk::CWaitableAsyncIoTask::Create();
    std::thread reader([&] { engine->ReadAsync(512, 512, buffer.data(), task); });
    fake->writesReleased = true;
    fake->Finish(SAsyncIoRequestResult::Succeeded(write.index, 512));
    reader.join();
    ASSERT_EQ(fake->readsAfterWrites, std::vector<bool>{true});
    fake->Finish(SAsyncIoRequestResult::Succeeded(fake->Submissions()[1].index, 512));
    task->Wait();
}

TEST_F(AsyncIoWrapper, UnalignedWritesReadAroundThemselvesOnlyInsideTheDevice) {
    disktest::WriteImage(image, disktest::RandomBytes(4096, 17));
    OrderedEngine* fake = nullptr;
    const auto engine = WithFake(fake, 4096);
    const std::string bytes(100, 'u');
    // Its block starts at the device end: nothing to keep, one write of the whole block.
    engine->WriteAsync(4096 + 200, buffers::CAnyBufferHolder::Create(bytes.data(), bytes.size()));
    ASSERT_EQ(fake->SubmissionCount(), 1u);
    EXPECT_TRUE(fake->Submissions()[0].write);
    EXPECT_EQ(fake->Submissions()[0].size, 512u);
    fake->Finish(SAsyncIoRequestResult::Succeeded(fake->Submissions()[0].index, 512));
    engine->WaitForAllAsyncRequests();
    EXPECT_TRUE(fake->readsAfterWrites.empty());
}

// A read's task is told on a request processor, never inside the ReadAsync that queued it (whose
// caller holds the device's lock), so a task may queue the next read on the same device. Here the end
// of everything (a failed processor) comes while the caller is inside the engine; the task hears of
// it on that processor, and its next read is refused with the failure instead of waiting for a lock
// its own thread holds.
TEST_F(AsyncIoWrapper, ATaskMayReadAgainWhenTheEndComesDuringItsRead) {
    class failing_engine_t : public asynctest::gated_engine_t {
    public:
        int GetEvents(std::vector<SAsyncIoRequestResult>&, uint32_t timeoutMs) override {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_fail; }))
                return io::async::Timeout;
            throw exc::runtime_exc_t("the engine broke");
        }
        void Fail() {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_fail = true;
            m_changed.notify_all();
        }

    private:
        std::mutex m_mutex;
        std::condition_variable m_changed;
        bool m_fail = false;
    };
    struct rereading_task_t : io::disk::IAsyncIoTask {
        CAsyncIoWrapper* device = nullptr;
        std::string buffer = std::string(512, '\0');
        std::atomic<int> calls{0};
        std::thread::id thread;
        std::string nextRead;
        void Complete() override { End(); }
        void Failed(const std::exception&) override { End(); }
        void End() {
            thread = std::this_thread::get_id();
            nextRead = FailureOf([&] {
                device->ReadAsync(512, 512, buffer.data(), io::disk::CWaitableAsyncIoTask::Create());
            });
            ++calls;
        }
    };
    disktest::WriteImage(image, disktest::RandomBytes(4096, 3));
    auto owned = std::make_unique<failing_engine_t>();
    failing_engine_t* engine = owned.get();
    auto device =
        std::make_unique<CAsyncIoWrapper>(Open(), stats, alignment, 4096, 4, false, std::move(owned));
    const auto task = boost::make_shared<rereading_task_t>();
    task->device = device.get();
    std::atomic<bool> returned{false};
    std::thread::id callerThread;
    std::thread caller([&] {
        callerThread = std::this_thread::get_id();
        device->ReadAsync(0, 512, task->buffer.data(), task);
        returned = true;
    });
    ASSERT_TRUE(threads_testing::Await([&] { return engine->Inside() == 1; }));
    engine->Fail();
    ASSERT_TRUE(threads_testing::Await([&] { return engine->EndWaiting(); }));
    engine->Let();
    if (!threads_testing::Await([&] { return returned.load() && task->calls == 1; })) {
        caller.detach();
        FAIL() << "the caller or the task is stuck (told on the caller's thread, under its lock?)";
    }
    caller.join();
    EXPECT_NE(task->thread, callerThread);
    EXPECT_NE(task->nextRead.find("the engine broke"), std::string::npos) << task->nextRead;
}

// A read's task that, when told on a request processor, calls back into the engine: it reads on,
// lets the engine go, or waits for it. What it ran into is kept; the test sees when it returned.
struct reentering_task_t : io::disk::IAsyncIoTask {
    std::function<void()> onTold;
    std::string failure;
    std::atomic<bool> returned{false};
    void Complete() override { Told(); }
    void Failed(const std::exception&) override { Told(); }
    void Told() {
        failure = FailureOf(onTold);
        returned = true;
    }
};

// The engine's own processors tell its reads, and a task may call back into the engine there: none
// of its calls may wait for that thread, nor for a lock that a caller holds while it waits for it.
TEST_F(AsyncIoWrapper, ATaskCallingBackIntoTheEngineNeverWaitsForItsOwnThread) {
    enum class call_t { dropTheLastReference, readOnWhileAWriteWaits, waitForAll, writeAroundItself };
    struct case_t {
        const char* name;
        call_t call;
        const char* refusal;  // what the task's call throws
    };
    const case_t cases[] = {
        {"the task holds the last reference", call_t::dropTheLastReference, "<no failure>"},
        {"the task reads on while a write on another thread waits for the reads in flight",
         call_t::readOnWhileAWriteWaits, "<no failure>"},
        {"the task waits for all requests", call_t::waitForAll,
         "CAsyncIoWrapper: cannot wait for all its requests inside the completion of one of its requests."},
        {"the task writes where it must read around itself", call_t::writeAroundItself,
         "CAsyncIoWrapper: cannot read around an unaligned write inside the completion of one of its "
         "requests."},
    };
    const auto run = [this](const case_t& c) {
        disktest::WriteImage(image, disktest::RandomBytes(8192, 18));
        logging::log_capture_t capture;
        OrderedEngine* fake = nullptr;
        std::shared_ptr<CAsyncIoWrapper> engine = WithFake(fake, 8192);
        std::string buffer(1024, '\0');
        const std::string bytes(10, 'x');
        const auto task = boost::make_shared<reentering_task_t>();
        switch (c.call) {
            case call_t::dropTheLastReference:
                task->onTold = [held = engine]() mutable { held.reset(); };
                break;
            case call_t::readOnWhileAWriteWaits:
            case call_t::waitForAll:
            case call_t::writeAroundItself:
                task->onTold = [&c, &buffer, &bytes, device = engine.get()] {
                    if (c.call == call_t::waitForAll)
                        device->WaitForAllAsyncRequests();
                    else if (c.call == call_t::writeAroundItself)
                        device->WriteAsync(10, buffers::CAnyBufferHolder::Create(bytes.data(), bytes.size()));
                    else
                        device->ReadAsync(512, 512, buffer.data() + 512,
                                          io::disk::CWaitableAsyncIoTask::Create());
                };
                break;
        }
        engine->ReadAsync(0, 512, buffer.data(), task);
        const uint32_t read = fake->Submissions()[0].index;
        std::thread writer;
        std::atomic<bool> written{false};
        if (c.call == call_t::readOnWhileAWriteWaits) {
            writer = std::thread([&] {
                engine->WriteAsync(4096 + 10, buffers::CAnyBufferHolder::Create(bytes.data(), bytes.size()));
                written = true;
            });
            // It has taken its turn and is about to wait for the read in flight.
            ASSERT_TRUE(threads_testing::Await(
                [&] { return stats->Describe().find("written unaligned") != std::string::npos; }));
        }
        if (c.call == call_t::dropTheLastReference) engine.reset();
        fake->Finish(SAsyncIoRequestResult::Succeeded(read, 512));
        const bool returned = threads_testing::Await([&] { return task->returned.load(); });
        if (!returned) {
            if (writer.joinable()) writer.detach();
            // A broken build has wedged the engine, whose end would wait for ever: a thread that never
            // ends keeps it, so that the test fails instead of hanging.
            std::thread([held = std::move(engine)] {
                std::promise<void> never;
                never.get_future().wait();
            }).detach();
            FAIL() << "the task is stuck in its call";
        }
        EXPECT_EQ(task->failure, c.refusal);
        if (c.call == call_t::dropTheLastReference) {
            EXPECT_EQ(capture.CountLinesWith("CAsyncIoWrapper dropped inside the completion of one of its "
                                             "requests: the requests in flight complete unobserved"),
                      1u)
                << capture.GetText();
        }
        if (c.call == call_t::readOnWhileAWriteWaits) {
            // The task's read, the write's read around itself, then its write.
            for (size_t n = 1; n <= 3; ++n) {
                ASSERT_TRUE(threads_testing::Await([&] { return fake->SubmissionCount() > n; }));
                fake->Finish(SAsyncIoRequestResult::Succeeded(fake->Submissions()[n].index, 512));
            }
            writer.join();
            EXPECT_TRUE(written);
            EXPECT_EQ(fake->Submissions()[1].write, false);
            EXPECT_EQ(fake->Submissions()[3].write, true);
        }
        if (engine) {
            EXPECT_NO_THROW(engine->WaitForAllAsyncRequests());
        }
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        run(c);
    }
}

}  // namespace async_io_wrapper_test
