#include "threads/synch/held_locks.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "threads/synch/critical_section.h"
#include "threads/synch/rw_lock.h"
#include "threads/synch/stack_lock.h"
#include "threads/synch/synchronize.h"

namespace held_locks_test {

// What the failed checks reported, instead of the abort.
struct recorded_t {
    static inline std::vector<std::string> reports;
    static void Record(const char* wait, const std::string& held) {
        reports.push_back(std::string(wait) + ": " + held);
    }
};

class HeldLocks : public testing::Test {
protected:
    void SetUp() override {
        if (!synch::kHeldLockChecks) GTEST_SKIP() << "this build has no lock checks";
        recorded_t::reports.clear();
        m_previous = synch::SetHeldLockViolationHandler(&recorded_t::Record);
    }
    void TearDown() override {
        if (synch::kHeldLockChecks) synch::SetHeldLockViolationHandler(m_previous);
    }

private:
    synch::held_lock_violation_t m_previous = nullptr;
};

// A wait checks the locks its own thread holds, named outermost first, and nothing else: the
// guards of a named lock mark it, nested marks unwind, and another thread's locks do not count.
TEST_F(HeldLocks, AWaitNamesTheMarkedLocksItsThreadHolds) {
    synch::CheckNoLockHeld("nothing held");
    const auto disk = boost::make_shared<synch::CRwLock>();
    disk->MarkHeldAs("disk");
    const auto unit = synch::CCriticalSection::Create();
    unit->MarkHeldAs("unit");
    const auto unnamed = synch::CCriticalSection::Create();
    {
        const synch::RSynchronize outer(disk);
        {
            const synch::WSynchronize inner(unit);
            const synch::WSynchronize plain(unnamed);
            EXPECT_EQ(synch::DescribeHeldLocks(), "disk, unit");
            synch::CheckNoLockHeld("a read's completion");
            // Another thread holds none of them.
            std::thread other([] { synch::CheckNoLockHeld("another thread's wait"); });
            other.join();
        }
        const synch::held_lock_t file("file object");
        synch::CheckNoLockHeld("a drain");
    }
    {
        const synch::WSynchronize again(disk);
        synch::CheckNoLockHeld("the write side");
    }
    synch::CheckNoLockHeld("all let go");
    EXPECT_EQ(recorded_t::reports,
              (std::vector<std::string>{"a read's completion: disk, unit", "a drain: disk, file object",
                                        "the write side: disk"}));
    EXPECT_EQ(synch::DescribeHeldLocks(), "");
}

// A lock of the stack marks itself under its name on either side, whatever guard takes it, and takes
// its own mark away when it is let go out of order; one left unmarked marks nothing.
TEST_F(HeldLocks, AStackLockMarksItselfUnlessItSaysWhyNot) {
    synch::stack_mutex_t disk{"disk"};
    synch::stack_recursive_mutex_t unit{"unit"};
    synch::stack_shared_mutex_t cache{"cache"};
    synch::stack_mutex_t counter{synch::not_marked("held over a counter's step only")};
    EXPECT_STREQ(counter.HeldName(), nullptr);
    {
        std::unique_lock<synch::stack_mutex_t> outer(disk);
        const std::lock_guard<synch::stack_recursive_mutex_t> once(unit);
        const std::lock_guard<synch::stack_recursive_mutex_t> twice(unit);
        const std::shared_lock<synch::stack_shared_mutex_t> shared(cache);
        const std::lock_guard<synch::stack_mutex_t> plain(counter);
        EXPECT_EQ(synch::DescribeHeldLocks(), "disk, unit, unit, cache");
        // Let go first, though taken first: the others keep their marks.
        outer.unlock();
        EXPECT_EQ(synch::DescribeHeldLocks(), "unit, unit, cache");
        synch::CheckNoLockHeld("a read's completion");
        synch::stack_mutex_t later{"later"};
        const std::lock_guard<synch::stack_mutex_t> taken(later);
        EXPECT_EQ(synch::DescribeHeldLocks(), "unit, unit, cache, later");
    }
    {
        const std::lock_guard<synch::stack_mutex_t> plain(counter);
        synch::CheckNoLockHeld("under the unmarked lock");
    }
    {
        const std::unique_lock<synch::stack_shared_mutex_t> exclusive(cache);
        synch::CheckNoLockHeld("the write side");
    }
    EXPECT_EQ(recorded_t::reports,
              (std::vector<std::string>{"a read's completion: unit, unit, cache", "the write side: cache"}));
    EXPECT_EQ(synch::DescribeHeldLocks(), "");
}

// A waiver suspends the checks of its own thread for its scope, nested or not, and nothing else.
TEST_F(HeldLocks, AWaiverSuspendsTheChecksOfItsThreadForItsScope) {
    synch::stack_mutex_t disk{"disk"};
    const std::lock_guard<synch::stack_mutex_t> lock(disk);
    {
        const synch::lock_checks_waived_t outer("the test's: nothing is waited for");
        {
            const synch::lock_checks_waived_t inner("nested");
            synch::CheckNoLockHeld("inside both");
        }
        synch::CheckNoLockHeld("inside one");
        // Another thread's checks go on meanwhile.
        std::thread other([] {
            synch::stack_mutex_t unit{"unit"};
            const std::lock_guard<synch::stack_mutex_t> held(unit);
            synch::CheckNoLockHeld("another thread");
        });
        other.join();
    }
    synch::CheckNoLockHeld("after the waiver");
    EXPECT_EQ(recorded_t::reports,
              (std::vector<std::string>{"another thread: unit", "after the waiver: disk"}));
}

// A condition's wait lets the lock go, and its mark with it: the predicate, which runs with the lock
// held, sees it marked; another thread that takes the lock meanwhile marks it on its own.
TEST_F(HeldLocks, AConditionsWaitTakesTheMarkAwayWhileItWaits) {
    synch::stack_mutex_t lock{"file object"};
    std::condition_variable_any changed;
    bool ready = false;
    std::vector<std::string> seen;
    std::thread other([&] {
        const std::lock_guard<synch::stack_mutex_t> guard(lock);
        ready = true;
        changed.notify_all();
    });
    {
        std::unique_lock<synch::stack_mutex_t> guard(lock);
        changed.wait(guard, [&] {
            seen.push_back(synch::DescribeHeldLocks());
            return ready;
        });
        EXPECT_EQ(synch::DescribeHeldLocks(), "file object");
    }
    other.join();
    EXPECT_EQ(synch::DescribeHeldLocks(), "");
    for (const std::string& held : seen)
        EXPECT_EQ(held, "file object");
}

// Past the names kept the marks are counted: letting them go in any order leaves nothing held, and
// a nameless mark stands for those whose names were not kept.
TEST_F(HeldLocks, MarksPastTheNamesKeptAreCountedAndLetGoInAnyOrder) {
    constexpr int kLocks = 40;
    constexpr synch::lock_mark_t kMark("one of many");
    std::vector<std::unique_ptr<synch::stack_mutex_t>> locks;
    for (int i = 0; i < kLocks; ++i)
        locks.push_back(std::make_unique<synch::stack_mutex_t>(kMark));
    for (const auto& lock : locks)
        lock->lock();
    const std::string all = synch::DescribeHeldLocks();
    EXPECT_NE(all.find("(a lock past the names kept)"), std::string::npos);
    // The first ones go first, then the rest from the newest.
    for (int i = 0; i < 10; ++i)
        locks[i]->unlock();
    synch::CheckNoLockHeld("thirty held");
    for (int i = kLocks - 1; i >= 10; --i)
        locks[i]->unlock();
    synch::CheckNoLockHeld("all let go");
    EXPECT_EQ(synch::DescribeHeldLocks(), "");
    ASSERT_EQ(recorded_t::reports.size(), 1u);
    EXPECT_EQ(recorded_t::reports[0].rfind("thirty held: one of many", 0), 0u);
}

}  // namespace held_locks_test
