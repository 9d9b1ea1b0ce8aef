#include "threads/synch/stop_evt.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <chrono>
#include <future>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "logging/log_capture.h"
#include "threads/synch/timing.h"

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
    EXPECT_TRUE(evt.IsSet());  // also proves the mutex was released
    EXPECT_TRUE(calls.empty());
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
