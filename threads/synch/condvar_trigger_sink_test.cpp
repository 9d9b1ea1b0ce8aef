#include "threads/synch/condvar_trigger_sink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <boost/thread/locks.hpp>
#include <chrono>
#include <thread>

#include "threads/testing/await.h"

namespace {

using threads_testing::AwaitFlag;

class MarkerSink : public synch::trigger_sink_t {
public:
    explicit MarkerSink(std::atomic<bool>& reached) : m_reached(reached) {}
    void OnTrigger(bool state) override {
        if (state) m_reached = true;
    }

private:
    std::atomic<bool>& m_reached;
};

struct Waiters {
    boost::shared_ptr<boost::mutex> mutex = boost::make_shared<boost::mutex>();
    boost::shared_ptr<boost::condition_variable> condition = boost::make_shared<boost::condition_variable>();
};

// The waiter checks under its mutex and is about to wait when the port completes: the notification
// must still reach it. The marker sink, told just before the condition sink, shows that the
// completing thread has reached the notification while the waiter sits between check and wait.
TEST(CondvarTriggerSink, ChangeBetweenCheckAndWaitIsNotLost) {
    Waiters w;
    auto port = boost::make_shared<synch::completion_port_t>();
    std::atomic<bool> reached{false};
    port->AddCompletedSink(boost::make_shared<MarkerSink>(reached));
    const auto sink =
        synch::boost_condvar_trigger_sink::AttachToCompletionPort(w.condition, w.mutex, port, true);

    boost::unique_lock<boost::mutex> lock(*w.mutex);
    ASSERT_FALSE(sink->LastState());  // the waiter's check
    std::thread completer([&] { port->Fail("stop"); });
    ASSERT_TRUE(AwaitFlag(reached));
    const auto status = w.condition->wait_for(lock, boost::chrono::seconds(10));
    EXPECT_EQ(status, boost::cv_status::no_timeout);
    EXPECT_TRUE(sink->LastState());
    lock.unlock();
    completer.join();
}

TEST(CondvarTriggerSink, AttachingToACompletedPortWakesAtOnce) {
    Waiters w;
    auto port = boost::make_shared<synch::completion_port_t>();
    port->SetCompleted();
    const auto sink =
        synch::boost_condvar_trigger_sink::AttachToCompletionPort(w.condition, w.mutex, port, false);
    boost::unique_lock<boost::mutex> lock(*w.mutex);
    EXPECT_TRUE(sink->LastState());  // a waiter checking now does not wait at all
}

// Create is the device layers' name for AttachToCompletionPort: the sink it returns sits on the
// port's completed event.
TEST(CondvarTriggerSink, CreateAttachesToThePortsCompletedEvent) {
    Waiters w;
    auto port = boost::make_shared<synch::completion_port_t>();
    const auto sink = synch::boost_condvar_trigger_sink::Create(w.condition, w.mutex, port, true);
    ASSERT_TRUE(sink);
    {
        boost::unique_lock<boost::mutex> lock(*w.mutex);
        EXPECT_FALSE(sink->LastState());
    }
    port->Fail("stop");
    boost::unique_lock<boost::mutex> lock(*w.mutex);
    EXPECT_TRUE(sink->LastState());
}

// Counts the waiters that are inside wait() and those that woke.
struct WaiterPool {
    Waiters w;
    int waiting = 0;  // guarded by *w.mutex
    std::atomic<int> woken{0};
    std::vector<std::thread> threads;

    void Start(int count) {
        for (int i = 0; i < count; ++i)
            threads.emplace_back([this] {
                boost::unique_lock<boost::mutex> lock(*w.mutex);
                ++waiting;
                w.condition->wait(lock);
                ++woken;
            });
        // Waiters hold the mutex from their count until wait() releases it.
        for (;;) {
            boost::unique_lock<boost::mutex> lock(*w.mutex);
            if (waiting == count) return;
            lock.unlock();
            std::this_thread::yield();
        }
    }
    bool AwaitWoken(int n) {
        return threads_testing::Await([this, n] { return woken.load() >= n; });
    }
    ~WaiterPool() {
        for (auto& t : threads)
            t.join();
    }
};

TEST(CondvarTriggerSink, NotifyOneWakesOneWaiterPerChange) {
    synch::CStopEvt evt(false);
    WaiterPool pool;
    synch::boost_condvar_trigger_sink::AttachToStopEvt(pool.w.condition, pool.w.mutex, evt, false);
    pool.Start(2);
    evt.Set(true);
    ASSERT_TRUE(pool.AwaitWoken(1));
    EXPECT_EQ(pool.woken.load(), 1);
    evt.Set(false);  // clearing notifies as well
    ASSERT_TRUE(pool.AwaitWoken(2));
}

TEST(CondvarTriggerSink, NotifyAllWakesEveryWaiter) {
    synch::CStopEvt evt(false);
    WaiterPool pool;
    synch::boost_condvar_trigger_sink::AttachToStopEvt(pool.w.condition, pool.w.mutex, evt, true);
    pool.Start(2);
    evt.Set(true);
    ASSERT_TRUE(pool.AwaitWoken(2));
}

TEST(CondvarTriggerSink, RefusesMissingPieces) {
    Waiters w;
    EXPECT_THROW(synch::boost_condvar_trigger_sink::AttachToCompletionPort(
                     w.condition, w.mutex, boost::shared_ptr<synch::i_completion_port>(), true),
                 std::exception);
    synch::CStopEvt evt(false);
    EXPECT_THROW(synch::boost_condvar_trigger_sink::AttachToStopEvt(w.condition, nullptr, evt, true),
                 std::exception);
}

}  // namespace
