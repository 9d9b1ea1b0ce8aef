/*
 * Exercises the blocking queue through its public calls: the two take orders, waiting for room,
 * stop, cancel, deadlines and the three size events. Most cases use move-only items, which also
 * shows who owns an item after a refused put. Cases with a blocked thread raise a flag just before
 * the blocking call, and their checks hold whether or not that thread is already waiting. Joins
 * come before the results of other threads are read.
 */
#include "threads/synch/sync_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include "threads/synch/trigger_sink.h"
#include "threads/testing/await.h"

namespace sync_queue_test {

using item_t = std::unique_ptr<std::string>;
using queue_t = synch::TSyncQueue<item_t>;
using threads_testing::AwaitFlag;

item_t Item(const std::string& text) {
    return std::make_unique<std::string>(text);
}

// Far enough away that an empty result comes from a stop or a cancel, not from the deadline.
queue_t::time_point_t Later() {
    return queue_t::clock_t::now() + boost::chrono::hours(1);
}

// Makes a take look once and return without waiting.
queue_t::time_point_t Passed() {
    return queue_t::clock_t::now() - boost::chrono::seconds(1);
}

// Turns an empty result into text, so that one comparison covers both outcomes. The item is
// dereferenced twice, optional then pointer, so a held pointer must not be null.
std::string TextOf(const std::optional<item_t>& item) {
    return item ? **item : std::string("<nothing>");
}

// A type of its own, so that the cases can tell a reason rethrown as itself from one reduced to
// its base class.
class queue_failure_t : public exc::runtime_exc_t {
public:
    using exc::runtime_exc_t::runtime_exc_t;
    ZU_EXC_CLONEABLE(queue_failure_t)
};

// Records every state an event reports, starting with the one it has when attached.
class recording_sink_t : public synch::trigger_sink_t {
public:
    void OnTrigger(bool state) override {
        // The queue's mutex is held while this runs, so the sink takes only its own lock and does
        // not call the queue.
        const std::lock_guard<std::mutex> guard(m_mutex);
        m_states.push_back(state);
    }
    std::vector<bool> States() const {
        const std::lock_guard<std::mutex> guard(m_mutex);
        return m_states;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<bool> m_states;
};

TEST(SyncQueue, BackTakeIsLastInFirstOutAndFrontTakeFirstInFirstOut) {
    struct Case {
        bool front;
        std::vector<std::string> order;
    };
    for (const Case& c : {Case{false, {"C", "B", "A"}}, Case{true, {"A", "B", "C"}}}) {
        queue_t queue(10);
        for (const char* text : {"A", "B", "C"})
            queue.Put(Item(text));
        EXPECT_EQ(queue.Size(), 3u);
        std::vector<std::string> taken;
        for (int i = 0; i < 3; ++i)
            taken.push_back(TextOf(c.front ? queue.TakeFront(Later()) : queue.Take(Later())));
        EXPECT_EQ(taken, c.order) << c.front;
        EXPECT_EQ(queue.Size(), 0u);
    }
}

// With capacity 1 the first item fills the queue, so the second put can finish only after the
// take.
TEST(SyncQueue, FullQueueMakesPutWaitForATake) {
    queue_t queue(1);
    queue.Put(Item("first"));
    std::atomic<bool> put{false};
    std::thread putter([&] {
        queue.Put(Item("second"));
        put = true;
    });
    // Holds under any scheduling, even if the putter has not started yet: there is no room before
    // the take below.
    EXPECT_FALSE(put);
    EXPECT_EQ(TextOf(queue.TakeFront(Later())), "first");
    putter.join();
    EXPECT_TRUE(put);
    EXPECT_EQ(TextOf(queue.Take(Later())), "second");
}

TEST(SyncQueue, StopFailsTheBlockedPutAndLetsTheRestBeTaken) {
    queue_t queue(2);
    queue.Put(Item("one"));
    queue.Put(Item("two"));
    std::atomic<bool> started{false};
    std::string failure;
    // Declared outside the thread so that its owner can look at it after the put has failed.
    item_t kept = Item("three");
    std::thread putter([&] {
        started = true;
        try {
            // The move is only a cast here. The item is moved from when it is appended, which
            // comes after the checks for a reason, a stop and room.
            queue.Put(std::move(kept));
        } catch (const exc::runtime_exc_t& e) {
            failure = e.what();
        }
    });
    // The flag tells only that the put is about to start. Whether the stop comes before the put or
    // during its wait, the put checks for it on each pass of its loop and throws the same failure.
    ASSERT_TRUE(AwaitFlag(started));
    queue.Stop();
    putter.join();
    EXPECT_EQ(failure, "Synchronization queue was stopped");
    // The refused item stays with its owner.
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, "three");
    EXPECT_THROW(queue.Put(Item("four")), exc::runtime_exc_t);
    // Drained one by one, then nothing, without waiting for the deadline an hour away.
    EXPECT_EQ(TextOf(queue.Take(Later())), "two");
    EXPECT_EQ(TextOf(queue.Take(Later())), "one");
    // With the queue stopped and empty, the take returns before it looks at the deadline.
    EXPECT_EQ(TextOf(queue.Take(Later())), "<nothing>");
    EXPECT_EQ(TextOf(queue.TakeFront(Later())), "<nothing>");
}

TEST(SyncQueue, CancelHandsTheItemsBackAndPutsThrowTheReason) {
    queue_t queue(5);
    queue.Put(Item("A"));
    queue.Put(Item("B"));
    std::deque<item_t> returned = queue.Cancel(queue_failure_t("backup aborted"));
    ASSERT_EQ(returned.size(), 2u);
    EXPECT_EQ(*returned[0], "A");
    EXPECT_EQ(*returned[1], "B");
    EXPECT_EQ(queue.Size(), 0u);
    EXPECT_EQ(TextOf(queue.Take(Later())), "<nothing>");
    EXPECT_EQ(TextOf(queue.TakeFront(Later())), "<nothing>");

    // No exception can have this type, so a put that wrongly succeeds fails the comparison below.
    std::type_index caught = typeid(void);
    std::string what;
    item_t item = Item("C");
    try {
        queue.Put(std::move(item));
    } catch (const std::exception& e) {
        // Through a reference to a polymorphic class, typeid gives the type of the thrown object,
        // not std::exception.
        caught = typeid(e);
        what = e.what();
    }
    EXPECT_EQ(caught, std::type_index(typeid(queue_failure_t)));
    EXPECT_EQ(what, "backup aborted");
    EXPECT_TRUE(item);
    // Only the first reason counts.
    EXPECT_TRUE(queue.Cancel(std::runtime_error("again")).empty());
    // The second cancel returned before storing its reason, so the put still throws the first type
    // and not a runtime_error.
    EXPECT_THROW(queue.Put(Item("D")), queue_failure_t);
}

TEST(SyncQueue, CancelWakesAWaitingTakeAndPut) {
    queue_t empty(1);
    std::atomic<bool> taking{false};
    std::optional<item_t> taken;
    std::thread taker([&] {
        taking = true;
        taken = empty.Take(Later());
    });
    ASSERT_TRUE(AwaitFlag(taking));
    empty.Cancel(queue_failure_t("stop"));
    taker.join();
    // The deadline is an hour off and nothing was put, so the take can only have been ended by the
    // cancel.
    EXPECT_FALSE(taken);

    queue_t full(1);
    full.Put(Item("only"));
    std::atomic<bool> putting{false};
    std::string failure;
    std::thread putter([&] {
        putting = true;
        try {
            full.Put(Item("more"));
        } catch (const queue_failure_t& e) {
            failure = e.what();
        }
    });
    ASSERT_TRUE(AwaitFlag(putting));
    // One item comes back, the one put before the thread started. The blocked put had no room to
    // add its own, whether it was already waiting or not.
    EXPECT_EQ(full.Cancel(queue_failure_t("stop")).size(), 1u);
    putter.join();
    EXPECT_EQ(failure, "stop");
}

// The steps share one queue and the sinks keep adding to their lists, so each step expects the
// whole history since attachment and depends on the steps before it.
TEST(SyncQueue, EventsChangeExactlyWithTheSize) {
    queue_t queue(2);
    const auto empty = boost::make_shared<recording_sink_t>();
    const auto full = boost::make_shared<recording_sink_t>();
    const auto notEmpty = boost::make_shared<recording_sink_t>();
    queue.GetEmptyEvent().AddTriggerSink(empty);
    queue.GetFullEvent().AddTriggerSink(full);
    queue.GetNotEmptyEvent().AddTriggerSink(notEmpty);

    struct Step {
        const char* what;
        std::function<void()> act;
        std::vector<bool> empty, full, notEmpty;
    };
    // With capacity 2 the size runs 0, 1, 2, 1, 2, 1, 0, 0, 1, 0. The full event turns true on
    // reaching 2 and false on dropping to 1; the other two change only between 0 and 1. The take
    // from the empty queue returns before it sets an event. The cancel sets full to false when it
    // is false already, which is no change and so adds nothing to that list.
    const std::vector<Step> steps{
        {"attached", [] {}, {true}, {false}, {false}},
        {"put A", [&] { queue.Put(Item("A")); }, {true, false}, {false}, {false, true}},
        {"put B", [&] { queue.Put(Item("B")); }, {true, false}, {false, true}, {false, true}},
        {"take", [&] { queue.Take(Later()); }, {true, false}, {false, true, false}, {false, true}},
        {"put C", [&] { queue.Put(Item("C")); }, {true, false}, {false, true, false, true}, {false, true}},
        {"take front",
         [&] { queue.TakeFront(Later()); },
         {true, false},
         {false, true, false, true, false},
         {false, true}},
        {"take last",
         [&] { queue.Take(Later()); },
         {true, false, true},
         {false, true, false, true, false},
         {false, true, false}},
        {"take from empty",
         [&] { queue.Take(Passed()); },
         {true, false, true},
         {false, true, false, true, false},
         {false, true, false}},
        {"put D",
         [&] { queue.Put(Item("D")); },
         {true, false, true, false},
         {false, true, false, true, false},
         {false, true, false, true}},
        {"cancel",
         [&] { queue.Cancel(queue_failure_t("end")); },
         {true, false, true, false, true},
         {false, true, false, true, false},
         {false, true, false, true, false}},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(empty->States(), step.empty) << step.what;
        EXPECT_EQ(full->States(), step.full) << step.what;
        EXPECT_EQ(notEmpty->States(), step.notEmpty) << step.what;
    }
}

TEST(SyncQueue, PassedDeadlineTakesOnlyWhatIsThere) {
    queue_t queue(3);
    EXPECT_EQ(TextOf(queue.Take(Passed())), "<nothing>");
    EXPECT_EQ(TextOf(queue.TakeFront(Passed())), "<nothing>");
    EXPECT_TRUE(queue.GetEmptyEvent().IsSet());
    queue.Put(Item("ready"));
    // Items are looked for before the deadline is checked, so one that is there is handed out even
    // when the deadline has passed.
    EXPECT_EQ(TextOf(queue.Take(Passed())), "ready");
    // A short deadline on an empty queue ends with nothing too.
    EXPECT_EQ(TextOf(queue.TakeFront(queue_t::clock_t::now() + boost::chrono::milliseconds(1))), "<nothing>");
}

TEST(SyncQueue, CopyableItemsAndRefusedCapacity) {
    synch::TSyncQueue<std::string> queue(2);
    const std::string text = "kept";
    // An lvalue picks the copying overload, which exists only for copyable items; the move-only
    // queue above has no such call.
    queue.Put(text);
    queue.Push(std::string("moved"));
    // Pop takes from the front, so the item put first comes out although another was pushed after
    // it.
    EXPECT_EQ(queue.Pop(Later()).value_or(""), "kept");
    EXPECT_EQ(queue.GetCapacity(), 2u);
    EXPECT_THROW(synch::TSyncQueue<std::string> none(0), exc::runtime_exc_t);
}

TEST(SyncQueue, DestructionReleasesTheItems) {
    const auto watched = std::make_shared<int>(7);
    {
        synch::TSyncQueue<std::shared_ptr<int>> queue(4);
        queue.Put(watched);
        queue.Put(watched);
        // One owner here and two copies in the queue make 3.
        EXPECT_EQ(watched.use_count(), 3);
    }
    // The destructor cancels the queue and drops the items handed back, which leaves the one owner
    // here.
    EXPECT_EQ(watched.use_count(), 1);
}

// The producers put 4 * 400 = 1600 different numbers through 8 places, while consumers take from
// both ends. A lost item would leave a count of 0, one handed out twice a count of 2.
TEST(SyncQueue, ProducersAndConsumersPassEveryItemOnce) {
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 400;
    constexpr int kConsumers = 3;
    synch::TSyncQueue<std::unique_ptr<int>> queue(8);
    // Counters start at zero and are atomic because several consumers may count at once.
    std::vector<std::atomic<int>> seen(kProducers * kPerProducer);
    std::vector<std::thread> consumers;
    for (int c = 0; c < kConsumers; ++c)
        consumers.emplace_back([&, c] {
            for (;;) {
                // Consumers 0 and 2 take the oldest item, consumer 1 the newest, so both kinds of
                // take compete for the same items.
                auto item = c % 2 == 0 ? queue.TakeFront(Later()) : queue.Take(Later());
                if (!item) return;
                ++seen[static_cast<size_t>(**item)];
            }
        });
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            // Each producer has its own range: item 5 of producer 2 is 2 * 400 + 5 = 805.
            for (int i = 0; i < kPerProducer; ++i)
                queue.Put(std::make_unique<int>(p * kPerProducer + i));
        });
    // The producers must be done before the stop: a put on a stopped queue throws, and an
    // exception leaving a thread's function ends the process.
    for (std::thread& producer : producers)
        producer.join();
    // Consumers still drain what is left, then get nothing and leave their loops. Without the stop
    // they would wait for the deadline an hour away.
    queue.Stop();
    for (std::thread& consumer : consumers)
        consumer.join();
    for (size_t i = 0; i < seen.size(); ++i)
        ASSERT_EQ(seen[i].load(), 1) << i;
    EXPECT_EQ(queue.Size(), 0u);
}

}  // namespace sync_queue_test
