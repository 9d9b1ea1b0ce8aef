// The wake-up between the two sides of the rings: a waiter sleeps until its condition holds and
// another thread notifies, never past its time.

#include "plugin/mongo/backup/progress_signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "plugin/mongo/backup/testing/queue_consumer.h"
#include "threads/testing/await.h"

namespace mongo::backup {
namespace {

using testing::Bounded;
constexpr std::chrono::hours kHour(1);

TEST(ProgressSignal, ReadyConditionReturnsAtOnce) {
    progress_signal_t signal;
    EXPECT_TRUE(Bounded([&] { return signal.WaitFor(kHour, [] { return true; }); }));
    EXPECT_FALSE(signal.HasWaiters());
}

TEST(ProgressSignal, TimeoutReturnsFalse) {
    progress_signal_t signal;
    EXPECT_FALSE(signal.WaitFor(std::chrono::milliseconds(1), [] { return false; }));
    EXPECT_FALSE(signal.WaitFor(std::chrono::milliseconds(0), [] { return false; }));
}

TEST(ProgressSignal, NotifyWakesASleepingWaiterOnlyOnceItsConditionHolds) {
    progress_signal_t signal;
    std::atomic<bool> ready{false};
    std::atomic<int> looks{0};
    std::thread waiter([&] {
        EXPECT_TRUE(signal.WaitFor(kHour, [&] {
            ++looks;
            return ready.load();
        }));
    });
    ASSERT_TRUE(threads_testing::Await([&] { return signal.HasWaiters(); }));
    // A notification without progress lets the waiter look and sleep on.
    signal.Notify();
    ASSERT_TRUE(threads_testing::Await([&] { return looks >= 2 && signal.HasWaiters(); }));
    ready = true;
    signal.Notify();
    Bounded([&] { waiter.join(); });
    EXPECT_FALSE(signal.HasWaiters());
}

TEST(ProgressSignal, ProgressRacingTheWaiterIsNeverLost) {
    // Many rounds of one side publishing while the other is about to sleep: every wait ends.
    progress_signal_t signal;
    std::atomic<int> published{0};
    constexpr int kRounds = 2000;
    std::thread producer([&] {
        for (int i = 1; i <= kRounds; ++i) {
            published.store(i, std::memory_order_release);
            signal.Notify();
        }
    });
    Bounded([&] {
        for (int seen = 1; seen <= kRounds; ++seen)
            signal.WaitFor(kHour, [&] { return published.load(std::memory_order_acquire) >= seen; });
    });
    producer.join();
}

}  // namespace
}  // namespace mongo::backup
