/*
 * Checks the event's waits, its reset rules and its links, mostly on one thread with zero or short
 * timeouts so that a wait on a clear event ends by itself. The test with two resetting waiters is
 * the one that starts threads. The unlimited wait is tested by shortening its process-wide length
 * through a scope guard that puts the old value back.
 */
#include "threads/events/manual_reset_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <thread>

namespace {

using event_t = posix::posix_manual_reset_event_t;

// Shortens the 21-day unlimited wait for one test.
class UnlimitedWaitOverride {
public:
    explicit UnlimitedWaitOverride(int64_t ms) : m_saved(posix::GetUnlimitedWaitMs()) {
        posix::SetUnlimitedWaitMs(ms);
    }
    ~UnlimitedWaitOverride() { posix::SetUnlimitedWaitMs(m_saved); }

private:
    int64_t m_saved;
};

TEST(ManualResetEvent, ZeroTimeoutTestsWithoutWaiting) {
    event_t evt(false);
    EXPECT_FALSE(evt.Wait(0));
    evt.Set();
    EXPECT_TRUE(evt.Wait(0));
    EXPECT_TRUE(evt.IsSet());  // Wait leaves it set
    EXPECT_TRUE(evt.WaitAndReset(0));
    EXPECT_FALSE(evt.IsSet());
    EXPECT_FALSE(evt.WaitAndReset(0));
}

TEST(ManualResetEvent, ShortTimeoutExpires) {
    event_t evt(false);
    EXPECT_FALSE(evt.Wait(5));
    EXPECT_FALSE(evt.WaitAndReset(5));
}

TEST(ManualResetEvent, UnlimitedWaitEndsAfterItsLongestTime) {
    UnlimitedWaitOverride shortened(30);
    event_t evt(false);
    EXPECT_EQ(posix::GetUnlimitedWaitMs(), 30);
    EXPECT_FALSE(evt.Wait(-1));
}

TEST(ManualResetEvent, TimeoutsBelowMinusOneAreRefused) {
    // Set beforehand to show that the timeout is checked before the state: even a wait that could
    // succeed at once is refused.
    event_t evt(true);
    EXPECT_THROW(evt.Wait(-2), std::exception);
}

TEST(ManualResetEvent, OneSetReleasesOneOfTwoResettingWaiters) {
    event_t evt(false);
    std::atomic<int> winners{0}, done{0};
    auto waiter = [&] {
        if (evt.WaitAndReset(-1)) ++winners;
        ++done;
    };
    // It does not matter whether the threads are waiting yet when Set runs, since the state stays
    // set until one of them clears it.
    std::thread a(waiter), b(waiter);
    evt.Set();
    // Exactly one wins; the other keeps waiting until the next Set.
    while (winners.load() == 0)
        std::this_thread::yield();
    // Must follow the first win. The winner clears the state before it raises the count, so this
    // Set cannot merge with the first one, which would leave a thread waiting and the join
    // hanging.
    evt.Set();
    a.join();
    b.join();
    EXPECT_EQ(winners.load(), 2);
    EXPECT_FALSE(evt.IsSet());
}

TEST(ManualResetEvent, LinkedEventsAreSetWithIt) {
    auto a = boost::make_shared<event_t>(false);
    auto b = boost::make_shared<event_t>(false);
    auto c = boost::make_shared<event_t>(false);
    a->SetSignalledConditionEvent(b);
    b->SetSignalledConditionEvent(c);  // chains are followed
    a->SetSignalledConditionEvent(b);  // no duplicate
    EXPECT_EQ(a->GetConditionEventSet().size(), 1u);

    a->Set();
    EXPECT_TRUE(b->IsSet());
    EXPECT_TRUE(c->IsSet());

    // Reset leaves the linked events set; a second Set sets them again.
    b->Reset();
    c->Reset();
    a->Reset();
    EXPECT_FALSE(b->IsSet());
    a->Set();
    // Set does not test for an event that is already set, so this call goes through the links
    // again.
    a->Set();
    EXPECT_TRUE(b->IsSet());
    a->Reset();
    EXPECT_TRUE(b->IsSet());
}

TEST(ManualResetEvent, LinkingToASetEventSetsAtOnceWithoutRecording) {
    auto a = boost::make_shared<event_t>(true);
    auto b = boost::make_shared<event_t>(false);
    a->SetSignalledConditionEvent(b);
    EXPECT_TRUE(b->IsSet());
    EXPECT_TRUE(a->GetConditionEventSet().empty());
}

TEST(ManualResetEvent, SelfLinkIsRefused) {
    auto a = boost::make_shared<event_t>(false);
    EXPECT_THROW(a->SetSignalledConditionEvent(a), std::exception);
    EXPECT_THROW(a->SetSignalledConditionEvent(nullptr), std::exception);
    a->Set();  // would deadlock on its own mutex if the link had been recorded
    EXPECT_TRUE(a->IsSet());
}

}  // namespace
