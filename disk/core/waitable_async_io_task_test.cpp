#include "disk/core/waitable_async_io_task.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "core/exc/not_impl_exc.h"
#include "core/exc/runtime_exc.h"
#include "tests/support/failure_of.h"

namespace waitable_async_io_task_test {

using io::disk::CWaitableAsyncIoTask;
using testsupport::FailureOf;

TEST(WaitableAsyncIoTask, WaitGivesTheOutcomeWithTheReportedType) {
    const auto completed = CWaitableAsyncIoTask::Create();
    EXPECT_FALSE(completed->IsDone());
    completed->Complete();
    EXPECT_TRUE(completed->IsDone());
    EXPECT_EQ(FailureOf([&] { completed->Wait(); }), testsupport::kNoFailure);

    const auto failed = CWaitableAsyncIoTask::Create();
    failed->Failed(exc::runtime_exc_t("the read failed"));
    EXPECT_THROW(failed->Wait(), exc::runtime_exc_t);
    EXPECT_EQ(FailureOf([&] { failed->Wait(); }), "the read failed");

    // A derived type comes back as itself, not as its base.
    const auto notImpl = CWaitableAsyncIoTask::Create();
    notImpl->Failed(exc::CNotImplExc("CDisk", "Resize"));
    EXPECT_THROW(notImpl->Wait(), exc::CNotImplExc);

    // A failure that is none of ours arrives as a runtime failure with its text.
    const auto foreign = CWaitableAsyncIoTask::Create();
    foreign->Failed(std::invalid_argument("bad offset"));
    EXPECT_THROW(foreign->Wait(), exc::runtime_exc_t);
    EXPECT_EQ(FailureOf([&] { foreign->Wait(); }), "bad offset");
}

TEST(WaitableAsyncIoTask, LaterReportsKeepTheFailure) {
    const auto task = CWaitableAsyncIoTask::Create();
    task->Failed(exc::runtime_exc_t("first"));
    task->Failed(exc::runtime_exc_t("second"));
    task->Complete();
    EXPECT_EQ(FailureOf([&] { task->Wait(); }), "second");
}

TEST(WaitableAsyncIoTask, CompletedFromAnotherThreadWhileWaiting) {
    for (int round = 0; round < 50; ++round) {
        const auto task = CWaitableAsyncIoTask::Create();
        const bool fail = round % 2 == 1;
        std::thread completer([&] {
            if (fail)
                task->Failed(exc::runtime_exc_t("failed on the I/O thread"));
            else
                task->Complete();
        });
        const std::string outcome = FailureOf([&] { task->Wait(); });
        completer.join();
        EXPECT_EQ(outcome, fail ? "failed on the I/O thread" : testsupport::kNoFailure);
    }
}

// The event's longest wait running out is no outcome: with that wait shortened to nothing, Wait
// still returns only once the task is told, and with what it was told.
TEST(WaitableAsyncIoTask, TheLongestWaitRunningOutIsNoSuccess) {
    const int64_t saved = posix::GetUnlimitedWaitMs();
    posix::SetUnlimitedWaitMs(0);
    const auto task = CWaitableAsyncIoTask::Create();
    std::string outcome;
    std::thread waiter([&] { outcome = FailureOf([&] { task->Wait(); }); });
    task->Failed(exc::runtime_exc_t("told late"));
    waiter.join();
    posix::SetUnlimitedWaitMs(saved);
    EXPECT_EQ(outcome, "told late");
}

}  // namespace waitable_async_io_task_test
