/*
 * Exercises WaitForMultipleEvents through its result, its timeout flag and the number of
 * signallers left linked to the events. The link counts show whether a call reused a signaller or
 * made a new one.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <thread>

#include "threads/events/manual_reset_event.h"

namespace {

using event_t = posix::posix_manual_reset_event_t;
using events_t = std::vector<event_t::ptr_t>;

events_t MakeEvents(int n) {
    events_t events;
    for (int i = 0; i < n; ++i)
        events.push_back(boost::make_shared<event_t>(false));
    return events;
}

TEST(WaitForMultipleEvents, EmptyListTimesOut) {
    bool timedOut = false;
    // With no events nothing can be linked to the signaller, so only the 5 ms timeout ends the
    // wait.
    EXPECT_EQ(posix::WaitForMultipleEvents({}, 5, &timedOut), -1);
    EXPECT_TRUE(timedOut);
}

TEST(WaitForMultipleEvents, TimeoutWritesTheFlagOnlyThen) {
    const events_t events = MakeEvents(2);
    bool timedOut = false;
    EXPECT_EQ(posix::WaitForMultipleEvents(events, 5, &timedOut), -1);
    EXPECT_TRUE(timedOut);
    events[1]->Set();
    // Cleared by hand because a successful call leaves the flag as it was; the next expectation
    // would otherwise see the old true.
    timedOut = false;
    EXPECT_EQ(posix::WaitForMultipleEvents(events, 5, &timedOut), 1);
    EXPECT_FALSE(timedOut);
}

TEST(WaitForMultipleEvents, SetEventBeforeTheCall) {
    // The events already share a signaller: event 2 answers without a new one.
    {
        const events_t events = MakeEvents(3);
        bool timedOut = false;
        // Times out at once, but leaves one signaller linked to all three events for the second
        // call to find.
        posix::WaitForMultipleEvents(events, 0, &timedOut);
        const auto linkedBefore = events[0]->GetConditionEventSet();
        events[2]->Set();
        EXPECT_EQ(posix::WaitForMultipleEvents(events, 0, &timedOut), 2);
        EXPECT_EQ(events[0]->GetConditionEventSet().size(), linkedBefore.size());
    }
    // Fresh events: event 0 has no links, so a signaller is made, set at once by event 2.
    {
        const events_t events = MakeEvents(3);
        events[2]->Set();
        bool timedOut = false;
        // A timeout of 0 still succeeds: linking the set event signals the signaller before the
        // wait begins.
        EXPECT_EQ(posix::WaitForMultipleEvents(events, 0, &timedOut), 2);
        EXPECT_FALSE(timedOut);
        EXPECT_EQ(events[0]->GetConditionEventSet().size(), 1u);
        EXPECT_TRUE(events[2]->GetConditionEventSet().empty());  // already set: not recorded
    }
}

TEST(WaitForMultipleEvents, SignallerIsReusedAcrossCalls) {
    const events_t events = MakeEvents(3);
    bool timedOut = false;
    for (int call = 0; call < 3; ++call) {
        EXPECT_EQ(posix::WaitForMultipleEvents(events, 1, &timedOut), -1);
        // A new signaller for each call would make this size 1, 2, 3 instead of staying at 1.
        for (const auto& e : events)
            EXPECT_EQ(e->GetConditionEventSet().size(), 1u) << "call " << call;
    }
}

TEST(WaitForMultipleEvents, WakesForTheEventSetMeanwhile) {
    const events_t events = MakeEvents(4);
    bool timedOut = false;
    // The thread may set event 3 before, during or after the linking; the result must be 3 in each
    // case. The join comes before the events it uses by reference go away.
    std::thread setter([&] { events[3]->Set(); });
    EXPECT_EQ(posix::WaitForMultipleEvents(events, -1, &timedOut), 3);
    setter.join();
    EXPECT_FALSE(timedOut);
}

}  // namespace
