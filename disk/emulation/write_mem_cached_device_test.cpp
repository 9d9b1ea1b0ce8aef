#include "disk/emulation/write_mem_cached_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "disk/core/testing/disk_fakes.h"
#include "tests/support/failure_lines.h"
#include "threads/testing/await.h"

namespace disklib::emulation {
namespace {

using disktest::FakeAsyncDevice;
using disktest::FakeDevice;
using disktest::Pattern;
using disktest::RecordingTask;
using testsupport::FailureLines;

cached_extents_t Extents(const CWriteMemCachedDevice& device) {
    cached_extents_t extents;
    device.GetCachedExtents(extents);
    return extents;
}

TEST(WriteMemCachedDeviceTest, WritesStayInMemory) {
    auto inner = boost::make_shared<FakeDevice>(1000);
    CWriteMemCachedDevice::ptr_t device = CreateWriteMemCachedDevice(inner);
    device->Write(std::string(100, '1').data(), 100, 100);
    device->Write(std::string(100, '2').data(), 150, 100);
    EXPECT_EQ(Extents(*device), (cached_extents_t{{100, 100}, {200, 50}}));
    std::string buffer(250, 'x');
    device->Read(buffer.data(), 50, 250);
    EXPECT_EQ(buffer, Pattern(1000).substr(50, 50) + std::string(50, '1') + std::string(100, '2') +
                          Pattern(1000).substr(250, 50));
    EXPECT_EQ(inner->bytes, Pattern(1000));
    for (const std::string& call : inner->calls)
        EXPECT_EQ(call.find("Write"), std::string::npos) << call;

    device->Write("0123456789", 0, 10);
    device->Write("abcdefghij", 10, 10);
    EXPECT_EQ(Extents(*device), (cached_extents_t{{0, 10}, {10, 10}, {100, 100}, {200, 50}}));

    cached_extents_t within;
    device->GetCachedExtentsIn(150, 100, within);
    EXPECT_EQ(within, (cached_extents_t{{150, 50}, {200, 50}}));
    within.clear();
    device->GetCachedExtentsIn(5, 10, within);
    EXPECT_EQ(within, (cached_extents_t{{5, 5}, {10, 5}}));
    within.clear();
    device->GetCachedExtentsIn(20, 80, within);
    EXPECT_TRUE(within.empty());
    EXPECT_EQ(device->GetPath4Log(), "fake device (cached)");
}

TEST(WriteMemCachedDeviceTest, WritesBeyondTheDeviceAreRefusedBeforeCaching) {
    auto inner = boost::make_shared<FakeDevice>(1000);
    CWriteMemCachedDevice::ptr_t device = CreateWriteMemCachedDevice(inner);
    EXPECT_EQ(
        FailureLines([&] { device->Write("ab", 999, 2); }, "Failed"),
        "Attempted to write beyond device boundary.\nFailed to write into cache backed device. Requested "
        "offset: [999]. Data size: [2].");
    EXPECT_EQ(FailureLines([&] { device->Write("ab", UINT64_MAX, 2); }, "-"),
              "Attempted to write beyond device boundary.");
    EXPECT_TRUE(Extents(*device).empty());
}

TEST(WriteMemCachedDeviceTest, AsynchronousReadsTakeTheDevicesAsyncFace) {
    auto inner = boost::make_shared<FakeAsyncDevice>(1000);
    CWriteMemCachedDevice::ptr_t device = CreateWriteMemCachedDevice(inner);
    device->Write(std::string(100, '1').data(), 100, 100);
    inner->calls.clear();
    auto task = boost::make_shared<RecordingTask>();
    std::string buffer(300, 'x');
    device->ReadAsync(50, 250, buffer.data(), task);
    EXPECT_EQ(task->outcomes, (std::vector<std::string>{"complete"}));
    EXPECT_EQ(buffer.substr(0, 250),
              Pattern(1000).substr(50, 50) + std::string(100, '1') + Pattern(1000).substr(200, 100));
    EXPECT_EQ(inner->calls, (std::vector<std::string>{"ReadAsync(50,50)", "ReadAsync(200,100)"}));

    // A failing device read tells the task once and throws nothing.
    auto failing = boost::make_shared<RecordingTask>();
    auto small = CreateWriteMemCachedDevice(boost::make_shared<FakeDevice>(10));
    EXPECT_NO_THROW(small->ReadAsync(buffer.data(), UINT64_MAX, 2, failing));
    ASSERT_EQ(failing->outcomes.size(), 1u);
    EXPECT_NE(failing->outcomes[0].find("Attempted to read beyond device boundary."), std::string::npos);
}

// The caller's task, told inside the device's read (a device that completes at once), reads on
// through the cache: the cache's lock must not be held there.
TEST(WriteMemCachedDeviceTest, ATaskToldInsideTheReadMayReadOn) {
    struct reading_on_task_t : io::disk::IAsyncIoTask {
        CWriteMemCachedDevice::ptr_t device;
        std::string next = std::string(10, 'x');
        boost::shared_ptr<RecordingTask> nextTask = boost::make_shared<RecordingTask>();
        void Complete() override { ReadOn(); }
        void Failed(const std::exception&) override { ReadOn(); }
        void ReadOn() {
            const CWriteMemCachedDevice::ptr_t held = std::move(device);
            if (held) held->ReadAsync(0, next.size(), next.data(), nextTask);
        }
    };
    const auto run = [](bool asyncFace) {
        const auto inner = asyncFace
                               ? boost::make_shared<FakeAsyncDevice>(1000)
                               : boost::static_pointer_cast<FakeDevice>(boost::make_shared<FakeDevice>(1000));
        const CWriteMemCachedDevice::ptr_t device = CreateWriteMemCachedDevice(inner);
        device->Write("0123456789", 20, 10);
        const auto task = boost::make_shared<reading_on_task_t>();
        task->device = device;
        const auto buffer = boost::make_shared<std::string>(40, 'x');
        const auto done = boost::make_shared<std::atomic<bool>>(false);
        // A broken build deadlocks this thread on the cache's lock: it is left behind, holding what
        // it uses, so that the test fails instead of hanging.
        std::thread([device, task, buffer, done] {
            device->ReadAsync(0, buffer->size(), buffer->data(), task);
            *done = true;
        }).detach();
        ASSERT_TRUE(threads_testing::AwaitFlag(*done));
        EXPECT_EQ(task->nextTask->outcomes, (std::vector<std::string>{"complete"}));
        EXPECT_EQ(*buffer, Pattern(1000).substr(0, 20) + "0123456789" + Pattern(1000).substr(30, 10));
        EXPECT_EQ(task->next, Pattern(1000).substr(0, 10));
    };
    for (const bool asyncFace : {true, false}) {
        SCOPED_TRACE(asyncFace ? "through the device's asynchronous face" : "through its synchronous reads");
        run(asyncFace);
    }
}

// A device whose synchronous read may wait for its asynchronous reads: those are held until the test
// completes them, each told on the completing thread; once armed, its next synchronous read waits for
// the reads in flight when it began (and their tellings) to end, as a device that drains its queue
// before it reads does. Reads issued after that are not waited for.
class reopening_device_t : public FakeAsyncDevice {
public:
    explicit reopening_device_t(size_t size) : FakeAsyncDevice(size) {}

    void Read(void* buffer, io::stream_pos_t offset, size_t size) override {
        if (std::promise<void>* reached = armed.exchange(nullptr)) {
            std::unique_lock<std::mutex> lock(m_lock);
            const size_t inFlight = m_reads.size();
            reached->set_value();
            m_ended.wait(lock, [&] {
                for (size_t i = 0; i < inFlight; ++i)
                    if (!m_reads[i].ended) return false;
                return true;
            });
        }
        std::memcpy(buffer, bytes.data() + offset, size);
    }
    void ReadAsync(io::stream_pos_t offset, size_t size, void* buffer,
                   const io::disk::IAsyncIoTask::ptr_t& task) override {
        std::memcpy(buffer, bytes.data() + offset, size);
        const std::lock_guard<std::mutex> lock(m_lock);
        m_reads.push_back({task, false});
    }
    size_t Count() {
        const std::lock_guard<std::mutex> lock(m_lock);
        return m_reads.size();
    }
    // Tells read i's task on this thread, without the device's lock, then counts the read out.
    void Complete(size_t i) {
        io::disk::IAsyncIoTask::ptr_t task;
        {
            const std::lock_guard<std::mutex> lock(m_lock);
            task.swap(m_reads.at(i).task);
        }
        task->Complete();
        const std::lock_guard<std::mutex> lock(m_lock);
        m_reads.at(i).ended = true;
        m_ended.notify_all();
    }

    std::atomic<std::promise<void>*> armed{nullptr};

private:
    struct read_t {
        io::disk::IAsyncIoTask::ptr_t task;
        bool ended;
    };
    std::mutex m_lock;  // guards m_reads; any thread
    std::condition_variable m_ended;
    std::vector<read_t> m_reads;
};

// A read of the cache whose device read reaches the reopen period waits there for the reads in
// flight; the task of one of them, told meanwhile, reads on through the cache, which must not hold
// its lock across that wait. The read still sees the write done before it.
TEST(WriteMemCachedDeviceTest, ATaskToldWhileADeviceReadWaitsForItMayReadOn) {
    struct reading_on_task_t : io::disk::IAsyncIoTask {
        CWriteMemCachedDevice::ptr_t device;
        std::string next = std::string(10, 'x');
        boost::shared_ptr<RecordingTask> nextTask = boost::make_shared<RecordingTask>();
        std::atomic<bool> toldBack{false};
        void Complete() override {
            device->ReadAsync(20, next.size(), next.data(), nextTask);
            toldBack = true;
        }
        void Failed(const std::exception&) override { toldBack = true; }
    };
    struct case_t {
        const char* name;
        bool asyncFace;    // whether the cache reads the device through its asynchronous face
        bool synchronous;  // the cache's Read, or its ReadAsync
    };
    const case_t cases[] = {
        {"the cache's synchronous read", true, true},
        {"its asynchronous read over a device whose asynchronous face is off", false, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        // A broken build deadlocks the threads here: they are left behind, holding what they use,
        // so that the test fails instead of hanging.
        const auto inner = boost::make_shared<reopening_device_t>(1000);
        inner->asyncEnabled = c.asyncFace;
        const CWriteMemCachedDevice::ptr_t device = CreateWriteMemCachedDevice(inner);
        device->Write("0123456789", 20, 10);
        const auto first = boost::make_shared<reading_on_task_t>();
        first->device = device;
        std::string firstBuffer(10, 'x');
        // A read of the device in flight, issued by the cache or, where the cache reads the device
        // synchronously, by another user of the device.
        if (c.asyncFace)
            device->ReadAsync(0, firstBuffer.size(), firstBuffer.data(), first);
        else
            inner->ReadAsync(0, firstBuffer.size(), firstBuffer.data(), first);
        ASSERT_EQ(inner->Count(), 1u);

        const auto periodReached = boost::make_shared<std::promise<void>>();
        inner->armed = periodReached.get();
        const auto buffer = boost::make_shared<std::string>(40, 'x');
        const auto readTask = boost::make_shared<RecordingTask>();
        const auto readDone = boost::make_shared<std::atomic<bool>>(false);
        std::thread([device, buffer, readTask, readDone, synchronous = c.synchronous] {
            if (synchronous)
                device->Read(buffer->data(), 0, buffer->size());
            else
                device->ReadAsync(0, buffer->size(), buffer->data(), readTask);
            *readDone = true;
        }).detach();
        periodReached->get_future().wait();

        std::thread([inner] { inner->Complete(0); }).detach();
        ASSERT_TRUE(threads_testing::AwaitFlag(first->toldBack));
        ASSERT_TRUE(threads_testing::AwaitFlag(*readDone));
        EXPECT_EQ(*buffer, Pattern(1000).substr(0, 20) + "0123456789" + Pattern(1000).substr(30, 10));
        EXPECT_EQ(readTask->outcomes,
                  c.synchronous ? std::vector<std::string>{} : std::vector<std::string>{"complete"});
        EXPECT_EQ(first->next, "0123456789");
        EXPECT_EQ(first->nextTask->outcomes, (std::vector<std::string>{"complete"}));
        EXPECT_EQ(inner->Count(), 1u);
    }
}

TEST(WriteMemCachedDeviceTest, FlushToWritesEveryExtent) {
    auto cache = boost::make_shared<CWriteMemCache2>();
    auto inner = boost::make_shared<FakeDevice>(100);
    cache->Write(inner, "abc", 10, 3);
    cache->Write(inner, "xy", 50, 2);
    FakeDevice target(100);
    cache->FlushTo(target, true);
    EXPECT_EQ(target.calls, (std::vector<std::string>{"Write(10,3)", "Write(50,2)"}));
    cached_extents_t left;
    cache->GetCachedExtents(left);
    EXPECT_TRUE(left.empty());
}

}  // namespace
}  // namespace disklib::emulation
