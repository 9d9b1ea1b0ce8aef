/*
 * Drives the wrapper through whole reads without a second thread: a fake inner handle ends each
 * try inside the call, and the retrier takes the retry thread's place by draining the queue
 * inline. A context moves from the retrier into a wrapper, from there into the queue when a try
 * fails, and back to the retrier for the next try. The pending counter follows it, raised by the
 * wrapper and lowered by whoever takes the context out. The tests then check what the caller's
 * task was told, how often, and what was logged.
 */
#include "fs/hostfs/async_task_cb_wrapper.h"

#include <gtest/gtest.h>

#include <boost/chrono.hpp>
#include <boost/make_shared.hpp>
#include <string>
#include <vector>

#include "core/exc/runtime_exc.h"
#include "logging/log_capture.h"
#include "posix/async/testing/fake_engine.h"

namespace async_task_cb_wrapper_test {

using asynctest::counted_task_t;
using fslib::hostfs::retryable::async_task_context_ptr_t;
using fslib::hostfs::retryable::CAsyncTaskCbWrapper;
using fslib::hostfs::retryable::retry_queue_t;
using fslib::hostfs::retryable::SAsyncTaskContext;

// An inner handle whose reads end at once: the first `failures` tries fail with "try <n> failed",
// the others deliver their size.
struct fake_inner_t {
    int failures = 0;
    int tries = 0;
    void Read(uint64_t size, const boost::shared_ptr<io::io_async_task_t>& task) {
        // Tries count from 0, so "try 2 failed" is the message of the third one.
        const int attempt = tries++;
        if (attempt < failures)
            task->Failed(exc::runtime_exc_t("try " + std::to_string(attempt) + " failed"));
        else
            task->Complete(size);
    }
};

// The retrying handle's side, done inline: issue a try, then re-issue what the queue hands back
// until nothing is queued, as its retry thread would, marking the last of `maxTries`.
struct retrier_t {
    // Four places are ample for Run, which has at most one read queued at a time; the burst test
    // passes its own capacity.
    explicit retrier_t(uint64_t capacity = 4) : queue(std::make_shared<retry_queue_t>(capacity)) {}

    void Issue(async_task_context_ptr_t context) {
        // Read before the context is moved from: the order in which the arguments of the call
        // below are evaluated is not fixed, so context->size there could go through an empty
        // pointer.
        const uint64_t size = context->size;
        // The try ends inside Read, so when this returns a failed read is already in the queue or
        // its caller has been told. The wrapper, if nobody else holds it, dies here as well; its
        // finalized flag keeps the destructor from using a context that has moved on.
        inner.Read(size, boost::make_shared<CAsyncTaskCbWrapper>(std::move(context), queue, pending));
    }
    void Run(const boost::shared_ptr<io::io_async_task_t>& task, uint32_t maxTries) {
        auto context = std::make_unique<SAsyncTaskContext>();
        context->size = 512;
        context->task = task;
        Issue(std::move(context));
        // The deadline is the present moment, so an empty queue ends the loop instead of blocking
        // it.
        while (auto next = queue->TakeFront(boost::chrono::steady_clock::now())) {
            // Balances the increment the wrapper made before Put; the counter is back at its
            // starting value once the queue is drained.
            --*pending;
            async_task_context_ptr_t retry = std::move(*next);
            ++retry->tryCount;
            // With maxTries 3, the first retry has tryCount 1 and 2 >= 3 is false; the second has
            // tryCount 2 and 3 >= 3 marks it last. The first issue goes out with lastTry unset.
            retry->lastTry = retry->tryCount + 1 >= maxTries;
            Issue(std::move(retry));
        }
    }

    fake_inner_t inner;
    std::shared_ptr<retry_queue_t> queue;
    std::shared_ptr<std::atomic<int32_t>> pending = std::make_shared<std::atomic<int32_t>>(0);
};

TEST(AsyncTaskCbWrapper, SuccessesPassThroughAndFailuresAreRetriedUntilTheLastTry) {
    {
        // Success at the first try: the 512 bytes that Run asks for reach the task in one call,
        // and nothing is logged.
        retrier_t r;
        logging::log_capture_t capture;
        const auto task = boost::make_shared<counted_task_t>();
        r.Run(task, 3);
        EXPECT_EQ(task->Calls(), 1);
        EXPECT_EQ(task->Bytes(), 512u);
        EXPECT_EQ(capture.GetText(), "");
    }
    {
        // A later try succeeds: the caller hears only of the success.
        retrier_t r;
        // Try 0 fails and is queued, try 1 completes; the counter went up and down once.
        r.inner.failures = 1;
        const auto task = boost::make_shared<counted_task_t>();
        r.Run(task, 3);
        EXPECT_EQ(task->Calls(), 1);
        EXPECT_EQ(task->Failure(), "");
        EXPECT_EQ(*r.pending, 0);
    }
    retrier_t r;
    // More failures than tries, so the limit and not the inner handle ends the read: tries 0 and 1
    // are queued, and try 2 carries lastTry and passes its own error to the caller.
    r.inner.failures = 100;
    logging::log_capture_t capture;
    const auto task = boost::make_shared<counted_task_t>();
    r.Run(task, 3);
    EXPECT_EQ(r.inner.tries, 3);
    EXPECT_EQ(task->Calls(), 1);
    EXPECT_EQ(task->Failure(), "try 2 failed");
    EXPECT_EQ(*r.pending, 0);
    const std::string text = capture.GetText();
    const size_t first = text.find("HostFs ReadAsync try 0 failed, trying to retry.");
    const size_t second = text.find("HostFs ReadAsync try 1 failed, trying to retry.");
    const size_t last = text.find("Hostfs ReadAsync last try failed.");
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_NE(second, std::string::npos) << text;
    EXPECT_NE(last, std::string::npos) << text;
    // The positions in the text show the order: both warnings come before the error of the last
    // try.
    EXPECT_LT(first, second);
    EXPECT_LT(second, last);
}

TEST(AsyncTaskCbWrapper, AStoppedQueueFailsTheCallerAtOnce) {
    retrier_t r;
    r.inner.failures = 1;
    // Put throws on a stopped queue, so the wrapper takes back its increment and tells the task
    // itself, through the pointer it copied before moving the context.
    r.queue->Stop();
    *r.pending = 5;
    logging::log_capture_t capture;
    const auto task = boost::make_shared<counted_task_t>();
    r.Run(task, 3);
    EXPECT_EQ(task->Calls(), 1);
    // The caller gets the read's own error; the queue's refusal goes only to the log.
    EXPECT_EQ(task->Failure(), "try 0 failed");
    // Starting from 5 rather than 0 tells an increment that was undone from a counter that was
    // merely reset.
    EXPECT_EQ(*r.pending, 5);
    EXPECT_NE(capture.GetText().find("Failed to retry callback."), std::string::npos);
    EXPECT_NE(capture.GetText().find("Synchronization queue was stopped"), std::string::npos);
}

TEST(AsyncTaskCbWrapper, ADroppedWrapperFailsTheCaller) {
    retrier_t r;
    const auto task = boost::make_shared<counted_task_t>();
    {
        auto context = std::make_unique<SAsyncTaskContext>();
        context->task = task;
        // Neither Complete nor Failed is called, so leaving the scope makes the destructor report
        // the failure.
        CAsyncTaskCbWrapper dropped(std::move(context), r.queue, r.pending);
    }
    EXPECT_EQ(task->Calls(), 1);
    EXPECT_EQ(task->Failure(), "CAsyncTaskCbWrapper async task finalized unexpectedly.");
}

// As many failures at once as the queue holds: every one is queued on the completing thread
// without waiting for room.
TEST(AsyncTaskCbWrapper, ABurstAsLargeAsTheQueueIsQueued) {
    constexpr int kCapacity = 8;
    // Nothing takes from this queue during the test, so a Put that waited for room would never
    // return.
    retrier_t r(kCapacity);
    std::vector<boost::shared_ptr<CAsyncTaskCbWrapper>> wrappers;
    std::vector<boost::shared_ptr<counted_task_t>> tasks;
    for (int i = 0; i < kCapacity; ++i) {
        tasks.push_back(boost::make_shared<counted_task_t>());
        auto context = std::make_unique<SAsyncTaskContext>();
        context->task = tasks.back();
        wrappers.push_back(boost::make_shared<CAsyncTaskCbWrapper>(std::move(context), r.queue, r.pending));
    }
    for (const auto& wrapper : wrappers)
        wrapper->Failed(exc::runtime_exc_t("share gone"));
    // Each failure adds one and no taker subtracts, so the counter and the queue's size both end
    // at 8.
    EXPECT_EQ(*r.pending, kCapacity);
    EXPECT_EQ(r.queue->Size(), static_cast<size_t>(kCapacity));
    wrappers.clear();  // finalized: dropping them tells nobody
    // The contexts, and the tasks in them, now belong to the queue: a read waiting for its next
    // try has told its caller nothing yet.
    for (const auto& task : tasks)
        EXPECT_EQ(task->Calls(), 0);
}

}  // namespace async_task_cb_wrapper_test
