#include "threads/synch/completion_port.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/exc/runtime_exc.h"
#include "threads/testing/await.h"

namespace {

class CountingSink : public synch::trigger_sink_t {
public:
    explicit CountingSink(std::vector<bool>& told) : m_told(told) {}
    void OnTrigger(bool state) override { m_told.push_back(state); }

private:
    std::vector<bool>& m_told;
};

TEST(CompletionPort, NewPortIsRunning) {
    synch::completion_port_t port;
    EXPECT_FALSE(port.IsCompleted());
    EXPECT_FALSE(port.IsFailed());
    EXPECT_EQ(port.GetErrorText(), "");
    EXPECT_EQ(port.GetErrorMessage(), "");
    EXPECT_FALSE(port.GetError());
    EXPECT_NO_THROW(port.RethrowIfFailed());
}

TEST(CompletionPort, CompletedIsNotFailedAndTellsSinksOnce) {
    synch::completion_port_t port;
    std::vector<bool> completed;
    port.AddCompletedSink(boost::make_shared<CountingSink>(completed));
    port.SetCompleted();
    port.SetCompleted();
    EXPECT_TRUE(port.IsCompleted());
    EXPECT_FALSE(port.IsFailed());
    EXPECT_NO_THROW(port.RethrowIfFailed());
    EXPECT_EQ(completed, (std::vector<bool>{false, true}));
}

TEST(CompletionPort, FailIsTheStopRequest) {
    synch::completion_port_t port;
    port.Fail("Stopped by API request.");
    EXPECT_TRUE(port.IsCompleted());
    EXPECT_TRUE(port.IsFailed());
    EXPECT_EQ(port.GetErrorMessage(), "Stopped by API request.");
    EXPECT_EQ(port.GetErrorText(), "Stopped by API request.");
    try {
        port.RethrowIfFailed();
        FAIL() << "no exception";
    } catch (const exc::runtime_exc_t& e) {
        EXPECT_STREQ(e.what(), "Stopped by API request.");
    }
}

TEST(CompletionPort, ForeignExceptionIsStoredAsRuntimeExc) {
    synch::completion_port_t port;
    port.SetFailed(std::runtime_error("disk full"));
    EXPECT_EQ(port.GetErrorText(), "disk full");
    EXPECT_THROW(port.RethrowIfFailed(), exc::runtime_exc_t);
    // Each rethrow is a fresh copy: the stored failure is not changed by what the catcher does.
    try {
        port.RethrowIfFailed();
    } catch (exc::runtime_exc_t& e) {
        e.AddMessage("changed by the catcher");
    }
    EXPECT_EQ(port.GetErrorText(), "disk full");
}

TEST(CompletionPort, MessageIsAddedAsTraceToACopy) {
    synch::completion_port_t port;
    const exc::runtime_exc_t original("cursor lost");
    port.SetFailed("Thread [x](1) failed.", original);
    EXPECT_EQ(port.GetErrorText(), "cursor lost\n--tr:Thread [x](1) failed.");
    EXPECT_EQ(port.GetErrorMessage(), "cursor lost");
    EXPECT_STREQ(original.what(), "cursor lost");
}

TEST(CompletionPort, SecondFailureReplacesWithoutNewNotification) {
    synch::completion_port_t port;
    std::vector<bool> completed, failed;
    port.AddCompletedSink(boost::make_shared<CountingSink>(completed));
    port.AddFailedSink(boost::make_shared<CountingSink>(failed));
    port.Fail("first");
    port.SetFailed(std::runtime_error("second"));
    EXPECT_EQ(port.GetErrorText(), "second");
    EXPECT_EQ(completed, (std::vector<bool>{false, true}));
    EXPECT_EQ(failed, (std::vector<bool>{false, true}));
}

TEST(CompletionPort, SinkAddedAfterFailureIsToldAtOnce) {
    synch::completion_port_t port;
    port.Fail("gone");
    std::vector<bool> failed;
    port.AddFailedSink(boost::make_shared<CountingSink>(failed));
    EXPECT_EQ(failed, (std::vector<bool>{true}));
}

TEST(CompletionPort, ThrowingCompletedSinkLeavesFailureStoredAndFailedEventUnset) {
    class Throwing : public synch::trigger_sink_t {
    public:
        void OnTrigger(bool state) override {
            if (state) throw std::runtime_error("sink");
        }
    };
    synch::completion_port_t port;
    std::vector<bool> failed;
    port.AddCompletedSink(boost::make_shared<Throwing>());
    port.AddFailedSink(boost::make_shared<CountingSink>(failed));
    EXPECT_THROW(port.Fail("reason"), std::runtime_error);
    EXPECT_TRUE(port.IsFailed());
    EXPECT_TRUE(port.IsCompleted());
    EXPECT_EQ(failed, (std::vector<bool>{false}));
}

// A sink of the failure sets off work that asks the same port (the termination of an I/O context
// tells tasks that read again through handles of the port): it finds the failure stored, and the
// port does not hold its lock across the sink.
TEST(CompletionPort, AFailureSinkMayAskThePort) {
    synch::completion_port_t port;
    class Asking : public synch::trigger_sink_t {
    public:
        explicit Asking(synch::completion_port_t& port) : m_port(port) {}
        void OnTrigger(bool state) override {
            if (!state) return;
            failed = m_port.IsFailed();
            completed = m_port.IsCompleted();
            try {
                m_port.RethrowIfFailed();
            } catch (const std::exception& e) {
                rethrown = e.what();
            }
        }
        bool failed = false, completed = false;
        std::string rethrown;

    private:
        synch::completion_port_t& m_port;
    };
    const auto sink = boost::make_shared<Asking>(port);
    port.AddFailedSink(sink);
    port.Fail("reason");
    EXPECT_TRUE(sink->failed);
    EXPECT_TRUE(sink->completed);
    EXPECT_EQ(sink->rethrown, "reason");
}

// A task told by the termination that a failure sink sets off may fail the same port on the same
// thread, as a task that fails the job it belongs to does; so may a sink of the completed event, and
// a sink that fails the port on another thread. None of them waits on an event whose sinks are
// running: the later failure replaces the stored one and returns.
TEST(CompletionPort, ASinkMayFailItsOwnPortAgain) {
    class Refailing : public synch::trigger_sink_t {
    public:
        Refailing(synch::completion_port_t& port, std::string text) : m_port(port), m_text(std::move(text)) {}
        void OnTrigger(bool state) override {
            if (!state) return;
            m_port.SetFailed(std::runtime_error(m_text));
            m_port.Fail(m_text + " again");
            m_port.SetCompleted();
            ++told;
        }
        int told = 0;

    private:
        synch::completion_port_t& m_port;
        std::string m_text;
    };
    for (const bool fromTheCompletedEvent : {false, true}) {
        SCOPED_TRACE(fromTheCompletedEvent ? "completed sink" : "failed sink");
        synch::completion_port_t port;
        const auto sink = boost::make_shared<Refailing>(port, "the task failed");
        std::vector<bool> failed;
        port.AddFailedSink(boost::make_shared<CountingSink>(failed));
        if (fromTheCompletedEvent)
            port.AddCompletedSink(sink);
        else
            port.AddFailedSink(sink);
        std::atomic<bool> returned{false};
        std::thread failing([&] {
            port.Fail("the processor failed");
            returned = true;
        });
        const bool done = threads_testing::AwaitFlag(returned);
        if (!done) {
            failing.detach();  // the deadlock this test is about: nothing can end that thread
            FAIL() << "failing the port from its own sink never returned";
        }
        failing.join();
        EXPECT_EQ(sink->told, 1);
        EXPECT_EQ(failed, (std::vector<bool>{false, true}));
        EXPECT_EQ(port.GetErrorText(), "the task failed again");
        EXPECT_TRUE(port.IsCompleted());
    }
}

// A task told by the failure (through a failure sink that terminates its I/O context) makes a reader
// on the same port, which adds sinks to it: each is told at once that the port has failed, on the
// failing thread, and the failure returns.
TEST(CompletionPort, ATaskToldOfTheFailureMayAddSinksToThePort) {
    class making_t : public synch::trigger_sink_t {
    public:
        explicit making_t(synch::completion_port_t& port) : m_port(port) {}
        void OnTrigger(bool state) override {
            if (!state) return;
            m_port.AddFailedSink(boost::make_shared<CountingSink>(failed));
            m_port.AddCompletedSink(boost::make_shared<CountingSink>(completed));
        }
        std::vector<bool> failed, completed;

    private:
        synch::completion_port_t& m_port;
    };
    const auto port = boost::make_shared<synch::completion_port_t>();
    const auto sink = boost::make_shared<making_t>(*port);
    port->AddFailedSink(sink);
    std::atomic<bool> returned{false};
    std::thread failing([port, &returned] {
        port->Fail("the processor failed");
        returned = true;
    });
    if (!threads_testing::AwaitFlag(returned)) {
        failing.detach();  // the deadlock this test is about: nothing can end that thread
        FAIL() << "adding a sink to the port while its failure is told never returned";
    }
    failing.join();
    EXPECT_EQ(sink->failed, (std::vector<bool>{true}));
    EXPECT_EQ(sink->completed, (std::vector<bool>{true}));
    EXPECT_EQ(port->GetErrorText(), "the processor failed");
}

}  // namespace
