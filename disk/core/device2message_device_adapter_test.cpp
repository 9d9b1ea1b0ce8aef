#include "disk/core/device2message_device_adapter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "disk/core/device_file.h"
#include "disk/core/message_device_keys.h"
#include "disk/core/message_pusher_callback.h"
#include "disk/core/testing/disk_fakes.h"
#include "disk/core/testing/image_files.h"
#include "io/message/message_data_items.h"
#include "logging/log_capture.h"
#include "tests/support/failure_of.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace message_device_test {

namespace keys = disklib::message_keys;
using disklib::CDevice2MessageDeviceAdapter;
using disklib::CMessagePusherCallback;
using disktest::FakeDevice;
using io::message::Blob;
using io::message::CGenericMessage;
using io::message::IMessageDevice;
using testsupport::FailureOf;

using strings_t = std::vector<std::string>;

// Long enough for any loaded machine; a reply that never comes fails the test instead of hanging it.
constexpr uint32_t kReplyWaitMs = 120000;

boost::shared_ptr<CGenericMessage> Request(uint8_t kind) {
    const auto message = CGenericMessage::Create();
    message->Set(keys::kMessageType, boost::make_shared<io::message::UInt8>(kind));
    return message;
}

boost::shared_ptr<CGenericMessage> ReadRequest(uint8_t kind, uint64_t offset, uint32_t length) {
    const auto message = Request(kind);
    message->Set(keys::kOffset, boost::make_shared<io::message::UInt64>(offset));
    message->Set(keys::kLength, boost::make_shared<io::message::UInt32>(length));
    return message;
}

std::string BufferOf(const CGenericMessage& message) {
    const auto blob = message.Get<Blob>(keys::kBuffer);
    return std::string(static_cast<const char*>(blob->GetData()), blob->GetLength());
}

uint32_t ResLenOf(const CGenericMessage& message) {
    return message.Get<io::message::UInt32>(keys::kResLen)->GetValue();
}

boost::shared_ptr<CGenericMessage> Reply(IMessageDevice& device) {
    return boost::dynamic_pointer_cast<CGenericMessage>(device.GetReplyQueue()->Pop(kReplyWaitMs));
}

// Takes answers until the reply queue is cancelled, which the adapter does after it has set its
// completion port failed.
std::vector<boost::shared_ptr<CGenericMessage>> RepliesUntilStopped(IMessageDevice& device) {
    std::vector<boost::shared_ptr<CGenericMessage>> replies;
    while (const auto reply = Reply(device))
        replies.push_back(reply);
    return replies;
}

// A device whose asynchronous reads each complete on a thread of their own once the test releases
// them (or at once), with the bytes or with a failure.
class ThreadedAsyncDevice : public FakeDevice {
public:
    explicit ThreadedAsyncDevice(size_t size) : FakeDevice(size, "threaded device") {}
    ~ThreadedAsyncDevice() override {
        Release();
        for (std::thread& thread : m_threads)
            thread.join();
    }

    bool IsAsyncIoEnabled() override { return true; }
    void ReadAsync(void* buffer, io::stream_pos_t offset, size_t size,
                   const io::disk::IAsyncIoTask::ptr_t& task) override {
        calls.push_back("ReadAsync(" + std::to_string(offset) + "," + std::to_string(size) + ")");
        const char* source = bytes.data() + offset;
        m_threads.emplace_back([this, buffer, source, size, task, failure = failure] {
            m_released.wait();
            if (failure.empty()) {
                std::memcpy(buffer, source, size);
                task->Complete();
            } else {
                task->Failed(exc::runtime_exc_t(failure));
            }
            if (!m_firstFinished.exchange(true)) m_finished.count_down();
        });
    }
    void Release() {
        const std::lock_guard<std::mutex> lock(m_releaseLock);
        if (!m_releasedOnce) m_release.set_value();
        m_releasedOnce = true;
    }

    // Waits until the first read has told its task all it will tell it.
    void WaitForFirstOutcome() { m_finished.wait(); }

    std::string failure;  // a non-empty text fails the reads started after it is set

private:
    std::promise<void> m_release;
    std::shared_future<void> m_released = m_release.get_future().share();
    std::mutex m_releaseLock;
    bool m_releasedOnce = false;
    std::atomic<bool> m_firstFinished{false};
    std::latch m_finished{1};
    std::vector<std::thread> m_threads;
};

TEST(Device2MessageDeviceAdapter, ServesReadsWritesAndEchoesOfAnImage) {
    testsupport::TempDir dir;
    const std::string original = disktest::RandomBytes(65536, 7);
    const std::string image = dir.WriteFile("image", original);
    logging::log_capture_t capture;
    const auto device =
        boost::make_shared<disklib::lin::CDeviceFile>(image, false, original.size(), 512u, false);
    auto messageDevice = device->CreateMessageDevice({});
    EXPECT_EQ(capture.CountLinesWith("CDevice2MessageDeviceAdapter created"), 1u);
    ASSERT_NE(boost::dynamic_pointer_cast<CDevice2MessageDeviceAdapter>(messageDevice), nullptr);
    const auto requests = messageDevice->GetRequestQueue();

    // Kind 1, and kind 10 on a device without asynchronous reads, read at once.
    for (const uint8_t kind : {keys::kRead, keys::kReadAsync}) {
        SCOPED_TRACE(int{kind});
        const auto request = ReadRequest(kind, 512 * kind, 512);
        requests->Push(request);
        const auto reply = Reply(*messageDevice);
        ASSERT_EQ(reply, request);  // the request itself comes back
        EXPECT_EQ(BufferOf(*reply), original.substr(512 * kind, 512));
        EXPECT_EQ(ResLenOf(*reply), 512u);
    }

    const std::string data = disktest::RandomBytes(4096, 8);
    const auto write = Request(keys::kWrite);
    write->Set(keys::kOffset, boost::make_shared<io::message::UInt64>(8192));
    write->Set(keys::kBuffer, Blob::Create(data.data(), data.size()));
    requests->Push(write);
    const auto written = Reply(*messageDevice);
    ASSERT_EQ(written, write);
    EXPECT_EQ(ResLenOf(*written), 4096u);
    std::string expected = original;
    expected.replace(8192, 4096, data);
    const std::string expectedImage = dir.WriteFile("expected", expected);
    EXPECT_EQ(testsupport::RunCommand({"cmp", image, expectedImage}).exitCode, 0);

    const auto echo = Request(keys::kEcho);
    echo->Set(keys::kOffset, boost::make_shared<io::message::UInt64>(1));
    requests->Push(echo);
    const auto echoed = Reply(*messageDevice);
    ASSERT_EQ(echoed, echo);
    EXPECT_EQ(echoed->GetCount(), 2u);
    EXPECT_FALSE(echoed->Has(keys::kResLen));

    messageDevice.reset();  // stops and waits for the worker
}

TEST(Device2MessageDeviceAdapter, EchoLeavesTheDeviceAlone) {
    const auto device = boost::make_shared<FakeDevice>(4096);
    const auto port = boost::make_shared<synch::completion_port_t>();
    const auto messageDevice = device->CreateMessageDevice(port);
    EXPECT_EQ(messageDevice->GetCompletionPort(), port);
    for (const auto& queue : {messageDevice->GetSecondQueue(), messageDevice->GetThirdQueue()}) {
        EXPECT_NE(queue, nullptr);
        EXPECT_NE(queue, messageDevice->GetRequestQueue());
        EXPECT_NE(queue, messageDevice->GetReplyQueue());
    }
    const auto echo = Request(keys::kEcho);
    messageDevice->GetRequestQueue()->Push(echo);
    EXPECT_EQ(Reply(*messageDevice), echo);
    EXPECT_TRUE(device->calls.empty());
    EXPECT_FALSE(port->IsFailed());
}

TEST(Device2MessageDeviceAdapter, AsynchronousReadsAreAnsweredFromTheCompletingThread) {
    const auto device = boost::make_shared<ThreadedAsyncDevice>(65536);
    const auto port = boost::make_shared<synch::completion_port_t>();
    const auto messageDevice = device->CreateMessageDevice(port);
    const auto read = ReadRequest(keys::kReadAsync, 4096, 1000);
    messageDevice->GetRequestQueue()->Push(read);
    // The read is held back, so a later echo overtakes it: the loop did not answer the read.
    const auto echo = Request(keys::kEcho);
    messageDevice->GetRequestQueue()->Push(echo);
    EXPECT_EQ(Reply(*messageDevice), echo);
    device->Release();
    const auto reply = Reply(*messageDevice);
    ASSERT_EQ(reply, read);
    EXPECT_EQ(BufferOf(*reply), device->bytes.substr(4096, 1000));
    EXPECT_EQ(ResLenOf(*reply), 1000u);
    EXPECT_FALSE(port->IsFailed());
}

// Tells when the worker waits for a request with nothing queued, that is when it is idle.
class IdleWatchClock : public io::message::IMessageQueueClock {
public:
    time_point_t Now() override { return boost::chrono::steady_clock::now(); }
    boost::cv_status WaitUntil(boost::condition_variable& condition, boost::unique_lock<boost::mutex>& lock,
                               time_point_t deadline) override {
        SetIdle(true);
        const boost::cv_status status = condition.wait_until(lock, deadline);
        SetIdle(false);
        return status;
    }
    void WaitUntilIdle() {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [this] { return m_idle; });
    }

private:
    void SetIdle(bool idle) {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_idle = idle;
        m_changed.notify_all();
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_idle = false;
};

TEST(Device2MessageDeviceAdapter, AFailedAsynchronousReadIsAnsweredThenStopsTheDevice) {
    const auto device = boost::make_shared<ThreadedAsyncDevice>(65536);
    device->failure = "the disk went away";
    const auto port = boost::make_shared<synch::completion_port_t>();
    const auto clock = boost::make_shared<IdleWatchClock>();
    const auto messageDevice = boost::make_shared<CDevice2MessageDeviceAdapter>(device, port, clock);
    const auto requests = messageDevice->GetRequestQueue();
    requests->Push(ReadRequest(keys::kReadAsync, 0, 512));
    // The echo's answer shows that the worker has taken the read; once it waits again, the failure
    // comes while nothing looks at it, so its answer is queued before the device stops.
    const auto echo = Request(keys::kEcho);
    requests->Push(echo);
    ASSERT_EQ(Reply(*messageDevice), echo);
    clock->WaitUntilIdle();
    device->Release();
    const auto answer = Reply(*messageDevice);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->GetCount(), 2u);
    EXPECT_EQ(answer->Get<io::message::UInt8>(keys::kCliSrvCommand)->GetValue(), 1);
    EXPECT_EQ(answer->Get<io::message::String>(keys::kNasException)->GetValue(), "the disk went away");
    // The failure is found at the worker's next look, after the next request.
    device->WaitForFirstOutcome();
    requests->Push(Request(keys::kEcho));
    RepliesUntilStopped(*messageDevice);
    EXPECT_EQ(port->GetErrorMessage(), "the disk went away");
    EXPECT_NE(port->GetErrorText().find("failed to process CGenericMessage in MessageLoop"),
              std::string::npos);
    EXPECT_THROW(requests->Push(Request(keys::kEcho)), std::exception);
}

// Another message class than the generic one.
class OtherMessage : public io::message::IMessage {
public:
    uint32_t GetClass() const override { return 5; }
    io::message::SMessageId GetId() const override { return {}; }
    void Serialize(io::binary_stream_tt&, const boost::shared_ptr<io::block::bufs_pool_t>&) override {}
};

TEST(Device2MessageDeviceAdapter, ABadRequestStopsTheDeviceWithoutAnAnswer) {
    const uint64_t kSize = 65536;
    struct Case {
        const char* name;
        std::function<boost::shared_ptr<io::message::IMessage>()> make;
        std::string failure;  // the first line of the port's failure
        strings_t calls;      // what reached the device
    };
    const std::vector<Case> cases = {
        {"unknown kind",
         [] { return Request(7); },
         "CDevice2MessageDeviceAdapter: Unexpected message type: [7].",
         {}},
        {"other class",
         [] { return boost::make_shared<OtherMessage>(); },
         "CDevice2MessageDeviceAdapter: unexpected message class",
         {}},
        {"no kind",
         [] { return CGenericMessage::Create(); },
         "CGenericMessage::Get(): Key 'MessageType' not exists",
         {}},
        {"read without offset",
         [] {
             const auto message = Request(keys::kRead);
             message->Set(keys::kLength, boost::make_shared<io::message::UInt32>(512));
             return message;
         },
         "CGenericMessage::Get(): Key 'Offset' not exists",
         {}},
        {"offset of another type",
         [] {
             const auto message = ReadRequest(keys::kRead, 0, 512);
             message->Set(keys::kOffset, io::message::String::Create("0"));
             return message;
         },
         "CGenericMessage::Get<>(): Failed to cast key 'Offset' with type {N2io7message12IMessageDataE} to "
         "{N2io7message6UInt64E}",
         {}},
        {"write without buffer",
         [] {
             const auto message = Request(keys::kWrite);
             message->Set(keys::kOffset, boost::make_shared<io::message::UInt64>(0));
             return message;
         },
         "CGenericMessage::Get(): Key 'Buffer' not exists",
         {}},
        // A peer's numbers are checked before a buffer is made or the device is read.
        {"length over the limit",
         [] { return ReadRequest(keys::kRead, 0, (64u << 20) + 1); },
         "CDevice2MessageDeviceAdapter: Read length [67108865] exceeds the limit of [67108864] bytes.",
         {}},
        {"largest length",
         [] { return ReadRequest(keys::kReadAsync, 0, UINT32_MAX); },
         "CDevice2MessageDeviceAdapter: Read length [4294967295] exceeds the limit of [67108864] bytes.",
         {}},
        {"read past the end",
         [] { return ReadRequest(keys::kRead, kSize - 511, 512); },
         "CDevice2MessageDeviceAdapter: Read of [512] bytes at offset [65025] passes the device end [65536].",
         {"GetSize"}},
        {"offset beyond the end",
         [] { return ReadRequest(keys::kRead, UINT64_MAX, 1); },
         "CDevice2MessageDeviceAdapter: Read of [1] bytes at offset [18446744073709551615] passes the device "
         "end "
         "[65536].",
         {"GetSize"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logging::log_capture_t capture;
        const auto device = boost::make_shared<FakeDevice>(kSize);
        const auto port = boost::make_shared<synch::completion_port_t>();
        const auto messageDevice = device->CreateMessageDevice(port);
        messageDevice->GetRequestQueue()->Push(c.make());
        EXPECT_TRUE(RepliesUntilStopped(*messageDevice).empty());
        ASSERT_TRUE(port->IsFailed());
        EXPECT_EQ(
            port->GetErrorText(),
            c.failure +
                "\n--tr:CDevice2MessageDeviceAdapter: failed to process CGenericMessage in MessageLoop");
        EXPECT_EQ(device->calls, c.calls);
        EXPECT_EQ(capture.CountLinesWith(c.failure), 1u);
        // Later requests are refused by the cancelled queue, not left waiting for an answer.
        EXPECT_THROW(messageDevice->GetRequestQueue()->Push(ReadRequest(keys::kRead, 0, 512)),
                     std::exception);
    }
}

TEST(Device2MessageDeviceAdapter, AFullLengthReadAtTheEndIsServed) {
    const auto device = boost::make_shared<FakeDevice>(4096);
    const auto messageDevice = device->CreateMessageDevice({});
    const auto request = ReadRequest(keys::kRead, 4096 - 100, 100);
    messageDevice->GetRequestQueue()->Push(request);
    EXPECT_EQ(BufferOf(*Reply(*messageDevice)), device->bytes.substr(4096 - 100));
    // Empty reads at the end are answered without reaching the device.
    for (const uint8_t kind : {keys::kRead, keys::kReadAsync}) {
        messageDevice->GetRequestQueue()->Push(ReadRequest(kind, 4096, 0));
        EXPECT_EQ(ResLenOf(*Reply(*messageDevice)), 0u);
    }
    EXPECT_EQ(device->calls, (strings_t{"GetSize", "Read(3996,100)", "GetSize", "GetSize"}));
}

TEST(Device2MessageDeviceAdapter, AnEmptyAsynchronousReadIsAnsweredAtOnce) {
    const auto device = boost::make_shared<ThreadedAsyncDevice>(4096);
    const auto messageDevice = device->CreateMessageDevice({});
    messageDevice->GetRequestQueue()->Push(ReadRequest(keys::kReadAsync, 0, 0));
    EXPECT_EQ(ResLenOf(*Reply(*messageDevice)), 0u);
    EXPECT_EQ(device->calls, strings_t{"GetSize"});
}

TEST(Device2MessageDeviceAdapter, StopTwiceThenDestroy) {
    const auto device = boost::make_shared<FakeDevice>(4096);
    auto messageDevice = device->CreateMessageDevice({});
    auto& adapter = dynamic_cast<CDevice2MessageDeviceAdapter&>(*messageDevice);
    adapter.Stop();
    adapter.Stop();
    for (const auto& queue : {messageDevice->GetRequestQueue(), messageDevice->GetSecondQueue(),
                              messageDevice->GetThirdQueue(), messageDevice->GetReplyQueue()}) {
        EXPECT_THROW(queue->Push(Request(keys::kEcho)), std::exception);
        EXPECT_EQ(queue->Pop(kReplyWaitMs), nullptr);
    }
    messageDevice.reset();
    EXPECT_TRUE(device->calls.empty());
}

TEST(Device2MessageDeviceAdapter, OnlyADeviceOwnedBySharedPointerCanBeServed) {
    FakeDevice unowned(512);
    EXPECT_THROW(unowned.CreateMessageDevice({}), boost::bad_weak_ptr);
}

TEST(MessagePusherCallback, NeverThrowsIntoTheCompletingThread) {
    struct Case {
        const char* name;
        uint64_t transferred;
        bool cancelReplies;
        std::string failure;  // empty: the answer went out
        size_t warnings;      // size mismatch lines on "srv"
    };
    const std::vector<Case> cases = {
        {"as asked", 512, false, "", 0},
        {"short", 100, false, "", 1},
        {"reply queue cancelled", 512, true, "cancel", 0},
        {"count above 32 bits", uint64_t{1} << 32, false, "Max blob size", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logging::log_capture_t capture;
        const auto replies = io::message::CSyncMessageQueue::Create();
        if (c.cancelReplies) replies->Cancel();
        const auto message = ReadRequest(keys::kReadAsync, 0, 512);
        const auto blob = Blob::Create(512, Blob::kZeroFill);
        CMessagePusherCallback callback(blob, 512, message, replies);
        EXPECT_FALSE(callback.IsDone());
        callback.Complete(c.transferred);
        EXPECT_TRUE(callback.IsDone());
        EXPECT_EQ(capture.CountLinesWith("read size is not equal to requested: RequestedSize=512"),
                  c.warnings);
        if (c.failure.empty()) {
            EXPECT_EQ(callback.GetFailure(), nullptr);
            EXPECT_EQ(replies->Pop(0), message);
            EXPECT_EQ(ResLenOf(*message), c.transferred);
            EXPECT_EQ(BufferOf(*message).size(), c.transferred);
        } else {
            ASSERT_NE(callback.GetFailure(), nullptr);
            const std::string text = callback.GetFailure()->what();
            EXPECT_NE(text.find(c.failure), std::string::npos) << text;
            EXPECT_EQ(replies->Pop(0), nullptr);
        }
    }
}

TEST(MessagePusherCallback, AFailedReadIsAnsweredAndKept) {
    for (const bool cancelReplies : {false, true}) {
        SCOPED_TRACE(cancelReplies);
        const auto replies = io::message::CSyncMessageQueue::Create();
        if (cancelReplies) replies->Cancel();
        const auto message = ReadRequest(keys::kReadAsync, 0, 512);
        CMessagePusherCallback callback(Blob::Create(512, Blob::kZeroFill), 512, message, replies);
        callback.Failed(exc::runtime_exc_t("short of sectors"));
        EXPECT_TRUE(callback.IsDone());
        ASSERT_NE(callback.GetFailure(), nullptr);
        EXPECT_STREQ(callback.GetFailure()->what(), "short of sectors");
        EXPECT_FALSE(message->Has(keys::kResLen));
        const auto answer = boost::dynamic_pointer_cast<CGenericMessage>(replies->Pop(0));
        if (cancelReplies) {
            EXPECT_EQ(answer, nullptr);
        } else {
            ASSERT_NE(answer, nullptr);
            EXPECT_EQ(answer->Get<io::message::String>(keys::kNasException)->GetValue(), "short of sectors");
        }
    }
}

}  // namespace message_device_test
