#include "threads/synch/stop_evt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "logging/log_capture.h"
#include "threads/synch/timing.h"
#include "threads/testing/await.h"
#include "threads/testing/gate.h"

namespace {

using calls_t = std::vector<std::pair<std::string, bool>>;

class RecordingSink : public synch::trigger_sink_t {
public:
    RecordingSink(calls_t& calls, std::string name) : m_calls(calls), m_name(std::move(name)) {}
    void OnTrigger(bool state) override { m_calls.emplace_back(m_name, state); }

private:
    calls_t& m_calls;
    std::string m_name;
};

class ThrowingSink : public synch::trigger_sink_t {
public:
    void OnTrigger(bool state) override {
        if (state) throw std::runtime_error("sink refused");
    }
};

TEST(StopEvt, NewSinkIsToldTheCurrentStateOnce) {
    for (const bool initial : {false, true}) {
        calls_t calls;
        synch::CStopEvt evt(initial);
        evt.AddTriggerSink(boost::make_shared<RecordingSink>(calls, "A"));
        EXPECT_EQ(calls, (calls_t{{"A", initial}}));
        EXPECT_EQ(evt.IsSet(), initial);
    }
}

TEST(StopEvt, EmptySinkIsRefused) {
    synch::CStopEvt evt(false);
    EXPECT_THROW(evt.AddTriggerSink(nullptr), std::exception);
    evt.Set(true);  // nothing was added
}

TEST(StopEvt, OnlyChangesAreToldInTheOrderSinksWereAdded) {
    calls_t calls;
    synch::CStopEvt evt(false);
    evt.AddTriggerSink(boost::make_shared<RecordingSink>(calls, "A"));
    evt.AddTriggerSink(boost::make_shared<RecordingSink>(calls, "B"));
    calls.clear();

    evt.Set(false);  // no change
    evt.Set(true);
    evt.Set(true);  // no change
    evt.Set(false);
    EXPECT_EQ(calls, (calls_t{{"A", true}, {"B", true}, {"A", false}, {"B", false}}));
}

TEST(StopEvt, ThrowingSinkEndsTheRoundButTheStateStays) {
    calls_t calls;
    synch::CStopEvt evt(false);
    evt.AddTriggerSink(boost::make_shared<ThrowingSink>());
    evt.AddTriggerSink(boost::make_shared<RecordingSink>(calls, "late"));
    calls.clear();

    EXPECT_THROW(evt.Set(true), std::runtime_error);
    EXPECT_TRUE(evt.IsSet());
    EXPECT_TRUE(calls.empty());
    // A sink that throws when it is added stays added; neither throw keeps a later change or sink
    // from being told.
    EXPECT_THROW(evt.AddTriggerSink(boost::make_shared<ThrowingSink>()), std::runtime_error);
    evt.AddTriggerSink(boost::make_shared<RecordingSink>(calls, "added"));
    evt.Set(false);
    EXPECT_EQ(calls, (calls_t{{"added", true}, {"late", false}, {"added", false}}));
}

// What a sink sets off on the telling thread calls back into the event (a task told by a port's
// failure makes a reader on that port): it neither waits for the telling it runs in nor breaks the
// order in which each sink hears the changes.
TEST(StopEvt, ASinkMayCallBackIntoItsEvent) {
    using reaction_t = std::function<void(synch::CStopEvt&, calls_t&)>;
    // Records what it is told as "A", and reacts the first time it is told true.
    class reacting_sink_t : public synch::trigger_sink_t {
    public:
        reacting_sink_t(synch::CStopEvt& evt, calls_t& calls, reaction_t reaction)
            : m_evt(evt), m_calls(calls), m_reaction(std::move(reaction)) {}
        void OnTrigger(bool state) override {
            m_calls.emplace_back("A", state);
            if (!state || !m_reaction) return;
            const reaction_t reaction = std::exchange(m_reaction, nullptr);
            reaction(m_evt, m_calls);
        }

    private:
        synch::CStopEvt& m_evt;
        calls_t& m_calls;
        reaction_t m_reaction;
    };
    const struct {
        const char* name;
        reaction_t reaction;
        calls_t told;
    } cases[] = {
        {"adds a sink: told the state at once, then the changes after the older sinks",
         [](synch::CStopEvt& evt, calls_t& calls) {
             evt.AddTriggerSink(boost::make_shared<RecordingSink>(calls, "late"));
         },
         {{"A", true}, {"late", true}, {"B", true}, {"A", false}, {"B", false}, {"late", false}}},
        {"changes it back: told to every sink after the change being told",
         [](synch::CStopEvt& evt, calls_t&) { evt.Set(false); },
         {{"A", true}, {"B", true}, {"A", false}, {"B", false}}},
        {"asks its state: the one being told",
         [](synch::CStopEvt& evt, calls_t& calls) { calls.emplace_back("asked", evt.IsSet()); },
         {{"A", true}, {"asked", true}, {"B", true}, {"A", false}, {"B", false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        calls_t calls;
        const auto evt = std::make_shared<synch::CStopEvt>(false);
        evt->AddTriggerSink(boost::make_shared<reacting_sink_t>(*evt, calls, c.reaction));
        evt->AddTriggerSink(boost::make_shared<RecordingSink>(calls, "B"));
        calls.clear();
        std::atomic<bool> returned{false};
        std::thread changing([evt, &returned] {
            evt->Set(true);
            evt->Set(false);
            returned = true;
        });
        if (!threads_testing::AwaitFlag(returned)) {
            changing.detach();  // the deadlock this case is about: nothing can end that thread
            ADD_FAILURE() << "the telling waited for itself";
            continue;
        }
        changing.join();
        EXPECT_EQ(calls, c.told);
        EXPECT_FALSE(evt->IsSet());
    }
}

// A sink waits for another thread that asks the event and changes it: the question is answered at
// once, and the change waits until the telling has ended, so that each sink hears it afterwards.
TEST(StopEvt, AnotherThreadAsksAtOnceAndChangesAfterTheTelling) {
    std::mutex mutex;
    std::vector<std::string> told;
    auto record = [&](const std::string& what) {
        const std::lock_guard<std::mutex> lock(mutex);
        told.push_back(what);
    };
    class sink_t : public synch::trigger_sink_t {
    public:
        sink_t(std::string name, std::function<void(const std::string&)> record, std::function<void()> wait)
            : m_name(std::move(name)), m_record(std::move(record)), m_wait(std::move(wait)) {}
        void OnTrigger(bool state) override {
            m_record(m_name + (state ? " true" : " false"));
            if (state && m_wait) std::exchange(m_wait, nullptr)();
        }

    private:
        std::string m_name;
        std::function<void(const std::string&)> m_record;
        std::function<void()> m_wait;
    };
    const auto evt = std::make_shared<synch::CStopEvt>(false);
    threads_testing::CGate gate;
    std::atomic<bool> answered{false};
    std::atomic<bool> seen{false};
    evt->AddTriggerSink(boost::make_shared<sink_t>("A", record, [&] {
        std::thread asking([&] {
            seen = evt->IsSet();
            answered = true;
        });
        asking.detach();
        gate.Pass();
    }));
    evt->AddTriggerSink(boost::make_shared<sink_t>("B", record, nullptr));
    told.clear();

    std::thread setting([evt] { evt->Set(true); });
    // While A waits, another thread's change queues behind the telling.
    ASSERT_TRUE(threads_testing::Await([&] {
        const std::lock_guard<std::mutex> lock(mutex);
        return !told.empty();
    }));
    std::thread clearing([evt] { evt->Set(false); });
    const bool answeredDuringTheTelling = threads_testing::AwaitFlag(answered);
    gate.Open();
    setting.join();
    clearing.join();
    ASSERT_TRUE(threads_testing::AwaitFlag(answered));
    EXPECT_TRUE(answeredDuringTheTelling) << "IsSet waited for the telling";
    EXPECT_TRUE(seen);
    EXPECT_EQ(told, (std::vector<std::string>{"A true", "B true", "A false", "B false"}));
}

TEST(TriggerSink, RunsWhileTheOwnerLivesAndOnlyOnSet) {
    synch::CStopEvt evt(false);
    auto owner = boost::make_shared<int>(0);
    int runs = 0;
    evt.AddTriggerSink(synch::MakeTriggerSink(owner, [&runs] { ++runs; }));
    EXPECT_EQ(runs, 0);  // told false at attachment
    evt.Set(true);
    EXPECT_EQ(runs, 1);
    evt.Set(false);
    EXPECT_EQ(runs, 1);

    owner.reset();
    evt.Set(true);
    EXPECT_EQ(runs, 1);
}

TEST(TriggerSink, FailureOfTheReactionIsLoggedNotPassedOn) {
    logging::log_capture_t capture;
    synch::CStopEvt evt(false);
    auto owner = boost::make_shared<int>(0);
    evt.AddTriggerSink(synch::MakeTriggerSink(owner, [] { throw std::runtime_error("reaction failed"); }));
    EXPECT_NO_THROW(evt.Set(true));
    EXPECT_TRUE(evt.IsSet());
    EXPECT_NE(capture.GetText().find("reaction failed"), std::string::npos) << capture.GetText();
}

TEST(Timing, TickDifferencesSurviveTheWrap) {
    // 2^32 ms after the epoch the counter wraps to 0.
    const timeval before{4294967, 290000};  // 4294967290 ms
    const timeval after{4294967, 300000};   // 4294967300 ms -> 4
    const uint32_t t0 = synch::TickCountOf(before);
    const uint32_t t1 = synch::TickCountOf(after);
    EXPECT_EQ(t0, 4294967290u);
    EXPECT_EQ(t1, 4u);
    EXPECT_EQ(static_cast<uint32_t>(t1 - t0), 10u);
}

// A zero or negative pause must not turn into a huge unsigned one: the calls end, on a thread of
// their own so that a hang fails the case instead of stalling the run.
TEST(Timing, SleepWithZeroOrNegativeReturnsAtOnce) {
    auto sleeps = std::async(std::launch::async, [] {
        for (const int32_t ms : {0, -5, std::numeric_limits<int32_t>::min(), 1})
            synch::Sleep(ms);
        return true;
    });
    ASSERT_EQ(sleeps.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(sleeps.get());
}

}  // namespace
