#include "io/message/sync_message_queue.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <mutex>
#include <thread>
#include <vector>

#include "io/message/generic_message.h"
#include "io/message/testing/failure_text.h"

namespace {

using namespace io::message;

class RecordingSink : public synch::trigger_sink_t {
public:
    void OnTrigger(bool state) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_states.push_back(state);
    }
    std::vector<bool> States() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_states;
    }

private:
    std::mutex m_lock;
    std::vector<bool> m_states;
};

TEST(SyncMessageQueueTest, OrderAndSinks) {
    const auto queue = CSyncMessageQueue::Create();
    IMessageInQueue& in = *queue;
    IMessageOutQueue& out = *queue;
    const auto inSink = boost::make_shared<RecordingSink>();
    const auto outSink = boost::make_shared<RecordingSink>();
    in.AddTriggerSink(inSink);
    out.AddTriggerSink(outSink);
    EXPECT_FALSE(in.Pop(0));

    const auto a = CGenericMessage::Create(), b = CGenericMessage::Create(), c = CGenericMessage::Create();
    out.Push(a);
    EXPECT_TRUE(out.TryPush(b));
    out.Push(c);
    EXPECT_EQ(in.Pop(0), a);
    EXPECT_EQ(in.Pop(), b);
    EXPECT_EQ(in.Pop(1), c);
    EXPECT_FALSE(in.Pop(1));
    EXPECT_EQ(inSink->States(), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(outSink->States(), std::vector<bool>{true});
}

TEST(SyncMessageQueueTest, AWaitingPopIsEndedByAPush) {
    const auto queue = CSyncMessageQueue::Create();
    const auto message = CGenericMessage::Create();
    boost::shared_ptr<IMessage> popped;
    std::thread consumer([&] { popped = queue->Pop(); });
    queue->Push(message);
    consumer.join();
    EXPECT_EQ(popped, message);
}

TEST(SyncMessageQueueTest, CancelReleasesAndRefuses) {
    auto queue = CSyncMessageQueue::Create();
    const auto sink = boost::make_shared<RecordingSink>();
    queue->AddInTriggerSink(sink);
    boost::weak_ptr<CGenericMessage> held;
    {
        const auto message = CGenericMessage::Create();
        held = message;
        queue->Push(message);
    }
    boost::shared_ptr<IMessage> popped = CGenericMessage::Create();
    queue->Cancel();
    EXPECT_TRUE(held.expired());
    EXPECT_EQ(sink->States(), (std::vector<bool>{false, true, false}));
    EXPECT_FALSE(queue->Pop());
    EXPECT_FALSE(queue->Pop(0));
    EXPECT_EQ(msgtest::FailureText([&] { queue->Push(CGenericMessage::Create()); }),
              "Message queue synchronization was cancelled");
    EXPECT_THROW(queue->TryPush(CGenericMessage::Create()), exc::runtime_exc_t);
    queue->Cancel();
    EXPECT_EQ(sink->States().size(), 3u);

    // A waiting pop ends with nothing when the queue is cancelled.
    auto second = CSyncMessageQueue::Create();
    std::thread consumer([&] { popped = second->Pop(); });
    second->Cancel();
    consumer.join();
    EXPECT_FALSE(popped);
}

TEST(SyncMessageQueueTest, DestructionReleasesHeldMessages) {
    boost::weak_ptr<CGenericMessage> held;
    {
        const auto queue = CSyncMessageQueue::Create();
        const auto message = CGenericMessage::Create();
        held = message;
        queue->Push(message);
    }
    EXPECT_TRUE(held.expired());
}

TEST(SyncMessageQueueTest, ManyProducersAndConsumers) {
    const auto queue = CSyncMessageQueue::Create();
    constexpr int kPerProducer = 500;
    std::atomic<int> received{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < 4; ++p)
        threads.emplace_back([&] {
            for (int i = 0; i < kPerProducer; ++i)
                queue->Push(CGenericMessage::Create());
        });
    for (int c = 0; c < 4; ++c)
        threads.emplace_back([&] {
            while (received.load() < 4 * kPerProducer) {
                if (queue->Pop(1)) received.fetch_add(1);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(received.load(), 4 * kPerProducer);
    EXPECT_FALSE(queue->Pop(0));
}

}  // namespace
