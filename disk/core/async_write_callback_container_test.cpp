#include "disk/core/async_write_callback_container.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "core/exc/runtime_exc.h"
#include "logging/log_capture.h"
#include "tests/support/failure_lines.h"
#include "tests/support/failure_of.h"

namespace async_write_callback_container_test {

using disklib::async::CAsyncWriteCallback;
using disklib::async::CAsyncWriteCallbackContainer;
using testsupport::FailureLines;
using testsupport::FailureOf;

buffers::CAnyBufferHolder::ptr_t Bytes(const std::string& text) {
    return buffers::CAnyBufferHolder::Create(text.data(), text.size());
}

TEST(AsyncWriteCallbackContainer, ProcessCompletedMovesFinishedWritesAndJoinsTheirFailures) {
    struct case_t {
        std::string name;
        std::vector<std::string> outcomes;  // per write: "" completes, "-" stays running, else fails with it
        std::string failure;
        size_t active;
        size_t free;
    };
    const case_t cases[] = {
        {"nothing finished", {"-", "-"}, testsupport::kNoFailure, 2, 0},
        {"all completed", {"", "", ""}, testsupport::kNoFailure, 0, 3},
        {"the second of three fails", {"", "disk full", ""}, "disk full", 0, 3},
        {"two fail", {"first failure", "-", "second failure"}, "first failure\nsecond failure", 1, 2},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        CAsyncWriteCallbackContainer container;
        std::vector<CAsyncWriteCallback::ptr_t> callbacks;
        for (size_t i = 0; i < c.outcomes.size(); ++i)
            callbacks.push_back(container.GetCallback(Bytes("write " + std::to_string(i))));
        EXPECT_FALSE(container.HasFinishedRequests());
        container.ProcessCompleted();  // nothing finished yet: the lists stay
        EXPECT_EQ(container.GetActiveCount(), c.outcomes.size());
        for (size_t i = 0; i < c.outcomes.size(); ++i) {
            if (c.outcomes[i].empty())
                callbacks[i]->Complete();
            else if (c.outcomes[i] != "-")
                callbacks[i]->Failed(exc::runtime_exc_t(c.outcomes[i]));
        }
        EXPECT_EQ(FailureOf([&] { container.ProcessCompleted(); }), c.failure);
        EXPECT_EQ(container.GetActiveCount(), c.active);
        EXPECT_EQ(container.GetFreeCount(), c.free);
        EXPECT_FALSE(container.HasFinishedRequests());
        // Reported once: a second look finds nothing new.
        EXPECT_EQ(FailureOf([&] { container.ProcessCompleted(); }), testsupport::kNoFailure);
    }
}

TEST(AsyncWriteCallbackContainer, AFreedCallbackIsReusedResetWithTheNewBuffer) {
    CAsyncWriteCallbackContainer container;
    const auto first = container.GetCallback(Bytes("old"));
    first->Failed(exc::runtime_exc_t("old failure"));
    EXPECT_TRUE(first->HasFailed());
    EXPECT_NE(FailureOf([&] { container.ProcessCompleted(); }), testsupport::kNoFailure);

    const auto fresh = Bytes("new");
    const auto again = container.GetCallback(fresh);
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->GetBuffer(), fresh);
    EXPECT_FALSE(again->IsDone());
    EXPECT_FALSE(again->HasFailed());
    EXPECT_EQ(container.GetCreatedCount(), 1u);
    EXPECT_EQ(container.GetFreeCount(), 0u);
    EXPECT_EQ(container.GetActiveCount(), 1u);

    const std::string noFailure = "CAsyncWriteCallback::GetExc trying to get exception without exception";
    EXPECT_EQ(FailureOf([&] { again->GetExc(); }), noFailure);  // not done
    again->Complete();
    EXPECT_EQ(FailureOf([&] { again->GetExc(); }), noFailure);  // done without failure
}

TEST(AsyncWriteCallbackContainer, WaitingForAllWrites) {
    // An empty container does not wait at all.
    int waits = 0;
    CAsyncWriteCallbackContainer empty([&](const auto&, int, bool*) {
        ++waits;
        return -1;
    });
    empty.WaitForAllRequestsCompletion();
    empty.WaitAll();
    EXPECT_EQ(waits, 0);

    // A write that ends after two slices of the wait ran out.
    logging::log_capture_t capture;
    CAsyncWriteCallback::ptr_t running;
    std::vector<int> timeouts;
    CAsyncWriteCallbackContainer slow([&](const std::vector<posix::posix_manual_reset_event_t::ptr_t>& events,
                                          int timeoutMs, bool* timedOut) {
        timeouts.push_back(timeoutMs);
        if (timeouts.size() <= 2) {
            *timedOut = true;
            return -1;
        }
        running->Complete();
        EXPECT_TRUE(events.at(0)->IsSet());
        return 0;
    });
    running = slow.GetCallback(Bytes("slow"));
    slow.WaitForAllRequestsCompletion();
    EXPECT_EQ(timeouts, (std::vector<int>{10000, 10000, 10000}));
    EXPECT_EQ(
        capture.CountLinesWith("CAsyncWriteCallbackContainer::WaitForAllRequestsCompletion timeout occured, "
                               "waiting further"),
        2u);
    EXPECT_EQ(slow.GetActiveCount(), 0u);

    // A wait that fails outright.
    CAsyncWriteCallbackContainer broken([](const auto&, int, bool*) { return -1; });
    broken.GetCallback(Bytes("x"));
    EXPECT_EQ(
        FailureLines([&] { broken.WaitAll(); }, "CAsyncWriteCallbackContainer"),
        "WaitForMultipleObjects failed\nCAsyncWriteCallbackContainer::WaitForAllRequestsCompletion failed");
    EXPECT_EQ(broken.GetActiveCount(), 1u);
}

TEST(AsyncWriteCallbackContainer, WaitAllReportsFailedWrites) {
    CAsyncWriteCallbackContainer container;
    const auto ok = container.GetCallback(Bytes("a"));
    const auto bad = container.GetCallback(Bytes("b"));
    std::thread writer([&] {
        ok->Complete();
        bad->Failed(exc::runtime_exc_t("write failed at 4096"));
    });
    const std::string failure = FailureLines([&] { container.WaitAll(); }, "CAsyncWriteCallbackContainer");
    writer.join();
    EXPECT_EQ(failure,
              "write failed at 4096\nCAsyncWriteCallbackContainer::WaitForAllRequestsCompletion failed");
    EXPECT_EQ(container.GetActiveCount(), 0u);
    EXPECT_EQ(container.GetFreeCount(), 2u);
}

// Writes completing on another thread with at most four in flight: after the first four, every
// write reuses a finished callback.
TEST(AsyncWriteCallbackContainer, ASteadyStreamReusesCallbacks) {
    constexpr size_t kInFlight = 4;
    CAsyncWriteCallbackContainer container;
    std::deque<CAsyncWriteCallback::ptr_t> inFlight;
    for (int i = 0; i < 1000; ++i) {
        if (inFlight.size() == kInFlight) {
            CAsyncWriteCallback::ptr_t oldest = inFlight.front();
            inFlight.pop_front();
            std::thread([oldest] { oldest->Complete(); }).join();
            container.ProcessCompleted();
        }
        inFlight.push_back(container.GetCallback(Bytes(std::to_string(i))));
    }
    for (const CAsyncWriteCallback::ptr_t& callback : inFlight)
        callback->Complete();
    container.WaitAll();
    EXPECT_EQ(container.GetCreatedCount(), kInFlight);
    EXPECT_EQ(container.GetFreeCount(), kInFlight);
}

}  // namespace async_write_callback_container_test
