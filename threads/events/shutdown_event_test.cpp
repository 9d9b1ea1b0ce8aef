/*
 * Drives the shutdown event with ports that count their failures, so that a port failed once can
 * be told from one failed twice or not at all. The trace event in a port's error text separates a
 * failure sent by Signal from one sent at subscription. Most tests run on one thread. The others
 * cover the first use of the process-wide events, a subscription racing a signal, and a failure
 * that calls back into the event.
 */
#include "threads/events/shutdown_event.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <boost/make_shared.hpp>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/exc/runtime_exc.h"
#include "threads/synch/trigger_sink.h"
#include "threads/testing/await.h"

namespace {

using posix::CShutdownEvent;

// A port that counts how often it was failed, and can refuse a failure.
class counting_port_t : public synch::completion_port_t {
public:
    void SetFailed(const std::exception& e) override {
        // Counted before the refusal, so a refused failure shows in the count although the base
        // class never receives it.
        ++failures;
        if (refuse) throw exc::runtime_exc_t("counting_port_t: Failed to take the failure.");
        synch::completion_port_t::SetFailed(e);
    }
    // Atomic because in the racing test either the subscribing or the signalling thread may fail
    // the port.
    std::atomic<int> failures{0};
    bool refuse = false;
};

boost::shared_ptr<counting_port_t> NewPort() {
    return boost::make_shared<counting_port_t>();
}

// The zero timeout makes poll answer at once, with 1 for a readable descriptor and 0 otherwise.
// Nothing is read from the descriptor, so the check can be repeated. An event that appended no
// descriptor makes at(0) throw instead of polling garbage.
bool Readable(const CShutdownEvent& event) {
    std::vector<int> fds;
    event.GetWaitableEvent()->AppendPollFds(fds);
    pollfd p{fds.at(0), POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

TEST(ShutdownEvent, SubscribersBeforeTheSignalCarryTheTraceEventLaterOnesFailAtOnceWithout) {
    CShutdownEvent event("Job is being terminated.");
    const auto before = NewPort();
    event.Subscribe(before);
    EXPECT_FALSE(event.IsSignalled());
    EXPECT_FALSE(before->IsCompleted());
    EXPECT_FALSE(Readable(event));

    event.Signal();
    EXPECT_TRUE(event.IsSignalled());
    EXPECT_TRUE(Readable(event));
    EXPECT_TRUE(before->IsFailed());
    // The full text carries a trace line for event 4 after the reason, while the message is the
    // reason alone.
    EXPECT_EQ(before->GetErrorText(), "Job is being terminated.\n--tr:event:4:");
    EXPECT_EQ(before->GetErrorMessage(), "Job is being terminated.");

    const auto after = NewPort();
    // Subscribe finds the flag set and fails the port with a new exception made from the reason,
    // to which no trace event is added.
    event.Subscribe(after);
    EXPECT_EQ(after->failures.load(), 1);
    EXPECT_EQ(after->GetErrorText(), "Job is being terminated.");
    EXPECT_THROW(after->RethrowIfFailed(), exc::runtime_exc_t);
}

TEST(ShutdownEvent, OneEntryPerPortAndUnknownPortsAreIgnored) {
    CShutdownEvent event;
    EXPECT_EQ(event.GetReason(), "Operation is terminated.");
    const auto twice = NewPort();
    const auto gone = NewPort();
    const auto stranger = NewPort();
    event.Subscribe(twice);
    // Subscribers are keyed by the port's address, so this call overwrites the first entry and one
    // Signal fails the port once.
    event.Subscribe(twice);
    event.Subscribe(gone);
    event.Unsubscribe(gone);
    event.Unsubscribe(stranger);
    // Erases the null key, which is never in the map because Subscribe throws for an empty pointer
    // before storing it.
    event.Unsubscribe({});
    EXPECT_THROW(event.Subscribe({}), exc::runtime_exc_t);
    event.Signal("stop now");
    EXPECT_EQ(twice->failures.load(), 1);
    EXPECT_EQ(gone->failures.load(), 0);
    EXPECT_EQ(stranger->failures.load(), 0);
}

TEST(ShutdownEvent, ASecondSignalReplacesTheReasonAndFailsEveryPortAgain) {
    CShutdownEvent event("first");
    const auto ports = {NewPort(), NewPort()};
    for (const auto& port : ports)
        event.Subscribe(port);
    event.Signal("first");
    event.Signal("second");
    EXPECT_EQ(event.GetReason(), "second");
    for (const auto& port : ports) {
        EXPECT_EQ(port->failures.load(), 2);
        // The port keeps the text of its latest failure, so nothing of "first" is left.
        EXPECT_EQ(port->GetErrorText(), "second\n--tr:event:4:");
    }
}

TEST(ShutdownEvent, ResetClearsTheFlagOnly) {
    CShutdownEvent event("reset me");
    const auto subscribed = NewPort();
    event.Subscribe(subscribed);
    event.Signal();
    event.Reset();
    EXPECT_FALSE(event.IsSignalled());
    EXPECT_TRUE(Readable(event)) << "the waitable event stays set";
    EXPECT_EQ(event.GetReason(), "reset me");
    const auto later = NewPort();
    // Subscribe looks only at the flag, which Reset has cleared. The port is therefore registered
    // without being failed, although the waitable event is still set.
    event.Subscribe(later);
    EXPECT_FALSE(later->IsCompleted());
    event.Signal();  // both are still subscribed
    EXPECT_EQ(subscribed->failures.load(), 2);
    EXPECT_EQ(later->failures.load(), 1);
}

// Ports are told in ascending order of address; one that throws ends the round, and the
// exception reaches the caller of Signal. Subscribe lets it through too and keeps the port.
TEST(ShutdownEvent, APortThatThrowsEndsTheRound) {
    CShutdownEvent event("ordered");
    std::vector<boost::shared_ptr<counting_port_t>> ports = {NewPort(), NewPort(), NewPort()};
    // Puts the ports in the order in which the subscriber map will tell them, so ports[1] is the
    // second one whatever addresses the allocations gave.
    std::sort(ports.begin(), ports.end(), [](const auto& a, const auto& b) { return a.get() < b.get(); });
    for (const auto& port : ports)
        event.Subscribe(port);
    ports[1]->refuse = true;
    EXPECT_THROW(event.Signal(), exc::runtime_exc_t);
    EXPECT_EQ(ports[0]->failures.load(), 1);
    EXPECT_EQ(ports[1]->failures.load(), 1);
    EXPECT_EQ(ports[2]->failures.load(), 0);
    // The flag is set before the first port is told, so a round that is cut short still leaves the
    // event signalled.
    EXPECT_TRUE(event.IsSignalled());

    const auto refusing = NewPort();
    refusing->refuse = true;
    // The event is still signalled, so the port is failed within the call. Its map entry was made
    // before that, which is why the exception does not undo the subscription.
    EXPECT_THROW(event.Subscribe(refusing), exc::runtime_exc_t);
    ports[1]->refuse = false;
    refusing->refuse = false;
    // No port refuses now, so the round reaches all four. The refusing port gets its second
    // failure here, after the one at subscription.
    EXPECT_NO_THROW(event.Signal());
    EXPECT_EQ(refusing->failures.load(), 2) << "it stayed subscribed";
}

TEST(ShutdownEvent, FreeFormsTolerateAMissingEvent) {
    const auto port = NewPort();
    EXPECT_NO_THROW(posix::Subscribe(nullptr, port));
    EXPECT_NO_THROW(posix::Unsubscribe(nullptr, port));
    CShutdownEvent event("free");
    posix::Subscribe(&event, port);
    event.Signal();
    EXPECT_EQ(port->failures.load(), 1);
    posix::Unsubscribe(&event, port);
    event.Signal();
    EXPECT_EQ(port->failures.load(), 1);
}

TEST(ShutdownEvent, ProcessWideEventsAreMadeOnceAndKeepTheirReasons) {
    CShutdownEvent* seen[2] = {};
    // Both threads spin on this flag so that their first calls come close together. The event is a
    // function-local static, which C++ initialises once even then, so both must get the same
    // address.
    std::atomic<bool> go{false};
    std::thread first([&] {
        while (!go.load()) {
        }
        // Each thread writes its own slot, and the joins make both slots readable here without a
        // lock.
        seen[0] = &posix::GetApplicationShutdownEvent();
    });
    std::thread second([&] {
        while (!go.load()) {
        }
        seen[1] = &posix::GetApplicationShutdownEvent();
    });
    go = true;
    first.join();
    second.join();
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0], &posix::GetApplicationShutdownEvent());
    posix::InitShutdownEvents();
    EXPECT_EQ(posix::GetApplicationShutdownEvent().GetReason(), "Application is shutting down.");
    EXPECT_EQ(posix::GetJobTerminationEvent().GetReason(), "Job is being terminated.");
    EXPECT_NE(&posix::GetApplicationShutdownEvent(), &posix::GetJobTerminationEvent());
}

// Ports subscribed while another thread signals are each failed: before the signal by it, after
// it at once. IsSignalled is read meanwhile without the lock.
TEST(ShutdownEvent, SubscribingWhileAnotherThreadSignalsLosesNoPort) {
    CShutdownEvent event("racing");
    std::vector<boost::shared_ptr<counting_port_t>> ports;
    for (int i = 0; i < 200; ++i)
        ports.push_back(NewPort());
    std::atomic<bool> sawSignal{false};
    std::thread subscriber([&] {
        for (const auto& port : ports) {
            // Subscribe stores the port and reads the flag under one hold of the mutex, and Signal
            // sets the flag and copies the subscribers under another. A port is therefore either
            // in that copy or finds the flag set, never both and never neither, which gives each
            // port exactly one failure.
            event.Subscribe(port);
            if (event.IsSignalled()) sawSignal = true;
        }
    });
    std::thread signaller([&] { event.Signal(); });
    subscriber.join();
    signaller.join();
    for (const auto& port : ports)
        EXPECT_EQ(port->failures.load(), 1);
    EXPECT_TRUE(event.IsSignalled());
}

// A port subscribed after the signal is failed at once, and what its failure sets off calls back
// into the event, as a job that ends on it does: it unsubscribes the port, subscribes the port of
// another job (failed at once as well) and asks the reason. All of it returns.
TEST(ShutdownEvent, WhatAFailureAtSubscriptionSetsOffMayCallBackIntoTheEvent) {
    const auto event = std::make_shared<CShutdownEvent>("late");
    event->Signal();
    const auto port = NewPort();
    const auto next = NewPort();
    std::string reason;
    // The sink runs inside the Subscribe call of the thread below, when that call fails the port.
    // Each of its three calls takes the event's mutex, which is not recursive, so they could not
    // return if Subscribe still held it.
    port->AddFailedSink(synch::MakeTriggerSink(port, [&] {
        event->Unsubscribe(port);
        event->Subscribe(next);
        reason = event->GetReason();
    }));
    std::atomic<bool> returned{false};
    std::thread subscribing([event, port, &returned] {
        event->Subscribe(port);
        returned = true;
    });
    // Waits on the flag first because joining a deadlocked thread would hang the whole test run.
    if (!threads_testing::AwaitFlag(returned)) {
        subscribing.detach();  // the deadlock this test is about: nothing can end that thread
        FAIL() << "subscribing never returned";
    }
    // After the join, the plain string written by the sink on that thread can be read here.
    subscribing.join();
    EXPECT_EQ(reason, "late");
    EXPECT_EQ(port->failures.load(), 1);
    EXPECT_EQ(next->failures.load(), 1);
    // The sink removed the first port but added the next one, so this round raises only the second
    // count, from 1 to 2.
    event->Signal();
    EXPECT_EQ(port->failures.load(), 1) << "unsubscribed";
    EXPECT_EQ(next->failures.load(), 2);
}

}  // namespace
