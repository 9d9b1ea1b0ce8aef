#include "threads/synch/held_locks.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <string>
#include <thread>
#include <vector>

#include "threads/synch/critical_section.h"
#include "threads/synch/rw_lock.h"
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

}  // namespace held_locks_test
