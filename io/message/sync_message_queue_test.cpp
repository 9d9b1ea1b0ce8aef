#include "io/message/sync_message_queue.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/thread/thread.hpp>
#include <condition_variable>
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

// Time that passes only when the test says so. Every wait is recorded (how far its deadline lay
// ahead) and counted, so a test can act once a pop waits; a notification ends a wait as it does on
// the real clock. A wait still unanswered after a minute of real time ends as a time-out and is
// counted as stuck: a lost wake then fails the test instead of hanging it.
class ManualClock : public IMessageQueueClock {
public:
    time_point_t Now() override { return m_now; }
    boost::cv_status WaitUntil(boost::condition_variable& condition, boost::unique_lock<boost::mutex>& lock,
                               time_point_t deadline) override {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_queueMutex = lock.mutex();
            m_condition = &condition;
            m_requestsMs.push_back(
                boost::chrono::duration_cast<boost::chrono::milliseconds>(deadline - m_now).count());
            ++m_waits;
        }
        m_changed.notify_all();
        if (m_now >= deadline) return boost::cv_status::timeout;
        if (condition.wait_for(lock, boost::chrono::minutes(1)) == boost::cv_status::timeout) {
            std::lock_guard<std::mutex> guard(m_lock);
            ++m_stuck;
            return boost::cv_status::timeout;
        }
        if (m_interruptNextWake.exchange(false)) throw boost::thread_interrupted();
        return m_now >= deadline ? boost::cv_status::timeout : boost::cv_status::no_timeout;
    }

    // Blocks until `count` waits have begun in all.
    void AwaitWaits(int count) {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait(guard, [&] { return m_waits >= count; });
    }
    // Moves time on and wakes the waiters to look at it.
    void Advance(int64_t ms) {
        boost::mutex* queueMutex = nullptr;
        boost::condition_variable* condition = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            queueMutex = m_queueMutex;
            condition = m_condition;
        }
        boost::unique_lock<boost::mutex> queueLock(*queueMutex);
        m_now += boost::chrono::milliseconds(ms);
        condition->notify_all();
    }
    // The next waiter woken by a notification leaves with the thread library's interruption, as a
    // thread interrupted at that moment does.
    void InterruptNextWake() { m_interruptNextWake = true; }
    std::vector<int64_t> RequestsMs() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_requestsMs;
    }
    int Stuck() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_stuck;
    }

private:
    time_point_t m_now{};  // changed under the queue's lock
    std::atomic<bool> m_interruptNextWake{false};
    std::mutex m_lock;
    std::condition_variable m_changed;
    boost::mutex* m_queueMutex = nullptr;
    boost::condition_variable* m_condition = nullptr;
    std::vector<int64_t> m_requestsMs;
    int m_waits = 0;
    int m_stuck = 0;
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
    // Bounded so that a lost wake fails instead of hanging; a push before the wait begins is found
    // at once.
    std::thread consumer([&] { popped = queue->Pop(60000); });
    queue->Push(message);
    consumer.join();
    EXPECT_EQ(popped, message);
}

TEST(SyncMessageQueueTest, TimeOutsGoThroughTheClock) {
    const auto clock = boost::make_shared<ManualClock>();
    const auto queue = CSyncMessageQueue::Create(clock);

    // A pop with a limit returns nothing once that much time has passed, not before.
    boost::shared_ptr<IMessage> popped = CGenericMessage::Create();
    std::thread consumer([&] { popped = queue->Pop(500); });
    clock->AwaitWaits(1);
    clock->Advance(499);
    clock->AwaitWaits(2);
    clock->Advance(1);
    consumer.join();
    EXPECT_FALSE(popped);

    // A push made while a pop waits ends the wait with that message.
    const auto message = CGenericMessage::Create();
    consumer = std::thread([&] { popped = queue->Pop(500); });
    clock->AwaitWaits(3);
    queue->Push(message);
    consumer.join();
    EXPECT_EQ(popped, message);

    // Pop(0) never waits; the pop without a limit waits 21 days at most.
    EXPECT_FALSE(queue->Pop(0));
    consumer = std::thread([&] { popped = queue->Pop(); });
    clock->AwaitWaits(4);
    clock->Advance(1814400000);
    consumer.join();
    EXPECT_FALSE(popped);
    EXPECT_EQ(clock->RequestsMs(), (std::vector<int64_t>{500, 1, 500, 1814400000}));
    EXPECT_EQ(clock->Stuck(), 0);
}

// Two pops wait and one message comes; the waiter its push wakes is interrupted at that moment. The
// other waiter must still get the message now, not at its deadline.
TEST(SyncMessageQueueTest, AWakeIsNotLostToAnInterruption) {
    const auto clock = boost::make_shared<ManualClock>();
    const auto queue = CSyncMessageQueue::Create(clock);
    const auto message = CGenericMessage::Create();
    std::atomic<int> interrupted{0};
    std::vector<boost::shared_ptr<IMessage>> popped(2);
    std::vector<std::thread> consumers;
    for (int i = 0; i < 2; ++i)
        consumers.emplace_back([&, i] {
            try {
                popped[i] = queue->Pop(1000);
            } catch (const boost::thread_interrupted&) {
                interrupted.fetch_add(1);
            }
        });
    clock->AwaitWaits(2);
    clock->InterruptNextWake();
    queue->Push(message);
    for (auto& c : consumers)
        c.join();
    EXPECT_EQ(interrupted.load(), 1);
    EXPECT_TRUE(popped[0] == message || popped[1] == message);
    EXPECT_EQ(clock->Stuck(), 0);
    EXPECT_FALSE(queue->Pop(0));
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
