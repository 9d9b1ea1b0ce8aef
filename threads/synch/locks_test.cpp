#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "logging/log_capture.h"
#include "threads/synch/critical_section.h"
#include "threads/synch/rw_lock.h"
#include "threads/synch/synchronize.h"
#include "threads/testing/await.h"

namespace {

using threads_testing::AwaitFlag;

TEST(Synchronize, EmptyLockIsRefused) {
    logging::log_capture_t capture;
    const boost::shared_ptr<synch::CAbstractLock> none;
    for (int write = 0; write < 2; ++write) {
        try {
            if (write)
                synch::WSynchronize guard(none);
            else
                synch::RSynchronize guard(none);
            FAIL() << "no exception";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), "Failed to synchronize {null} object");
        }
    }
    EXPECT_EQ(capture.GetText(), "");
}

class FailingUnlock : public synch::CAbstractLock {
public:
    void UnlockRead() override { throw std::runtime_error("read unlock refused"); }
    void UnlockWrite() override { throw std::runtime_error("write unlock refused"); }
};

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++n;
    return n;
}

// The block's own failure goes on; the failed unlock becomes one error entry.
TEST(Synchronize, FailedUnlockIsLoggedAndTheBlocksFailureGoesOn) {
    logging::log_capture_t capture;
    const auto lock = boost::make_shared<FailingUnlock>();
    try {
        synch::WSynchronize guard(lock);
        throw std::logic_error("block failed");
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "block failed");
    }
    try {
        synch::RSynchronize guard(lock);
        throw std::logic_error("block failed");
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "block failed");
    }
    const std::string text = capture.GetText();
    EXPECT_EQ(Count(text, "Failed to destroy WSynchronize"), 1u) << text;
    EXPECT_EQ(Count(text, "write unlock refused"), 1u) << text;
    EXPECT_EQ(Count(text, "Failed to destroy RSynchronize"), 1u) << text;
    EXPECT_EQ(Count(text, "read unlock refused"), 1u) << text;
}

// The base lock excludes nobody: while this thread holds both sides, another thread takes them.
TEST(Synchronize, BaseLockNeverBlocks) {
    const auto lock = boost::make_shared<synch::CAbstractLock>();
    synch::WSynchronize a(lock);
    synch::WSynchronize b(lock);
    synch::RSynchronize c(lock);
    std::atomic<bool> taken{false};
    std::thread other([&] {
        synch::WSynchronize write(lock);
        synch::RSynchronize read(lock);
        taken = true;
    });
    const bool tookIt = AwaitFlag(taken);
    other.join();
    EXPECT_TRUE(tookIt);
}

TEST(CriticalSection, NestsOnOneThreadAndIsFreeAfterwards) {
    const boost::shared_ptr<synch::CAbstractLock> cs = synch::CCriticalSection::Create();
    {
        synch::WSynchronize outer(cs);
        synch::WSynchronize inner(cs);
        synch::RSynchronize read(cs);
    }
    std::atomic<bool> taken{false};
    std::thread other([&] {
        synch::WSynchronize guard(cs);
        taken = true;
    });
    other.join();
    EXPECT_TRUE(taken);
}

TEST(CriticalSection, UnlockWithoutLockFailsWithItsText) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "ThreadSanitizer reports the deliberate unlock of a free mutex";
#endif
    const auto cs = synch::CCriticalSection::Create();
    try {
        cs->UnlockWrite();
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("Failed to unlock critical section"), std::string::npos)
            << e.what();
    }
}

// The scheduler state of one of this process's threads ('R', 'S', ...), from /proc.
char ThreadState(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const std::size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

TEST(RwLock, ReadersShareAndAWriterWaitsForBoth) {
    const boost::shared_ptr<synch::CAbstractLock> rw = synch::CRwLock::Create();
    std::atomic<bool> firstIn{false}, secondIn{false}, release{false}, writerIn{false};
    std::atomic<int> readersInside{0};
    std::atomic<pid_t> writerTid{0};
    std::atomic<int> readersSeenByWriter{-1};
    const auto reader = [&](std::atomic<bool>& in) {
        synch::RSynchronize guard(rw);
        ++readersInside;
        in = true;
        AwaitFlag(release);
        --readersInside;
    };
    std::thread first([&] { reader(firstIn); });
    ASSERT_TRUE(AwaitFlag(firstIn));
    std::thread second([&] { reader(secondIn); });  // would block for ever if readers excluded each other
    ASSERT_TRUE(AwaitFlag(secondIn));
    std::thread writer([&] {
        writerTid = static_cast<pid_t>(::syscall(SYS_gettid));
        synch::WSynchronize guard(rw);
        readersSeenByWriter = readersInside.load();
        writerIn = true;
    });
    // The writer is either in (a fault) or asleep in the lock: the only wait it has.
    const bool settled = threads_testing::Await([&] {
        const pid_t tid = writerTid.load();
        return writerIn.load() || (tid != 0 && ThreadState(tid) == 'S');
    });
    EXPECT_TRUE(settled);
    EXPECT_FALSE(writerIn);
    release = true;
    first.join();
    second.join();
    writer.join();
    EXPECT_TRUE(writerIn);
    EXPECT_EQ(readersSeenByWriter.load(), 0);
}

// A writer waits only for the readers inside when it asks: a reader that asks after it waits behind
// it, so that readers who follow each other without pause cannot keep it out.
TEST(RwLock, AReaderThatComesWhileAWriterWaitsGoesAfterIt) {
    const boost::shared_ptr<synch::CAbstractLock> rw = synch::CRwLock::Create();
    std::atomic<bool> firstIn{false}, release{false}, writerDone{false}, laterIn{false};
    std::atomic<bool> writerFirst{false};
    std::atomic<pid_t> writerTid{0}, laterTid{0};
    std::thread first([&] {
        synch::RSynchronize guard(rw);
        firstIn = true;
        AwaitFlag(release);
    });
    ASSERT_TRUE(AwaitFlag(firstIn));
    std::thread writer([&] {
        writerTid = static_cast<pid_t>(::syscall(SYS_gettid));
        synch::WSynchronize guard(rw);
        writerDone = true;
    });
    // Asleep in the lock, its only wait.
    ASSERT_TRUE(threads_testing::Await([&] {
        const pid_t tid = writerTid.load();
        return writerDone.load() || (tid != 0 && ThreadState(tid) == 'S');
    }));
    EXPECT_FALSE(writerDone);
    std::thread later([&] {
        laterTid = static_cast<pid_t>(::syscall(SYS_gettid));
        synch::RSynchronize guard(rw);
        writerFirst = writerDone.load();
        laterIn = true;
    });
    // The later reader is in (a lock that prefers readers) or asleep behind the writer.
    EXPECT_TRUE(threads_testing::Await([&] {
        const pid_t tid = laterTid.load();
        return laterIn.load() || (tid != 0 && ThreadState(tid) == 'S');
    }));
    EXPECT_FALSE(laterIn) << "a reader went past a waiting writer";
    release = true;
    first.join();
    writer.join();
    later.join();
    EXPECT_TRUE(writerFirst);
}

#ifdef ZU_LOCK_CHECKS
// A thread that asks again for a reader-writer lock it holds would wait for itself behind a waiting
// writer, and only then: the check builds abort at the second request every time, naming the lock.
TEST(RwLockDeathTest, AThreadThatAsksAgainForALockItHoldsAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct case_t {
        const char* name;
        bool firstWrite;
        bool secondWrite;
        const char* side;
    };
    const case_t cases[] = {
        {"a read under a read", false, false, "read"},
        {"a write under a read", false, true, "write"},
        {"a read under a write", true, false, "read"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rw = synch::CRwLock::Create();
        rw->MarkHeldAs("test disk");
        const auto twice = [&] {
            if (c.firstWrite)
                rw->LockWrite();
            else
                rw->LockRead();
            if (c.secondWrite)
                rw->LockWrite();
            else
                rw->LockRead();
        };
        EXPECT_DEATH(twice(), std::string("asked for the ") + c.side +
                                  " side of the reader-writer lock \"test disk\" while it holds the lock");
    }
    // Let go, the lock may be taken again by the same thread, and by the standard guards.
    synch::CRwLock rw;
    for (int i = 0; i < 2; ++i) {
        { const std::shared_lock<synch::CRwLock> read(rw); }
        { const std::unique_lock<synch::CRwLock> write(rw); }
    }
}

// The thread keeps a bounded list of the locks it holds. Nested past it, a lock let go (in or out of
// order) is not taken for held; a lock taken on another thread and let go here leaves this thread's
// own locks known, so that asking again for one of them still aborts.
TEST(RwLockDeathTest, TheHeldListStaysTrueWhenNestedDeeplyOrLetGoElsewhere) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct case_t {
        const char* name;
        int held;
    };
    const case_t cases[] = {{"as many as are kept", 16}, {"one more", 17}, {"many more", 40}};
#ifdef __SANITIZE_THREAD__
    // The nesting takes a lock again under one taken after it, on purpose and on one thread only:
    // ThreadSanitizer's order check would end the child that runs it.
    const char* const options = std::getenv("TSAN_OPTIONS");
    const std::string previous = options != nullptr ? options : "";
    ::setenv("TSAN_OPTIONS", (previous + " detect_deadlocks=0").c_str(), 1);
#endif
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                std::vector<std::unique_ptr<synch::CRwLock>> locks;
                for (int i = 0; i < c.held; ++i) {
                    locks.push_back(std::make_unique<synch::CRwLock>());
                    locks.back()->MarkHeldAs("nested");
                    locks.back()->LockRead();
                }
                locks[0]->UnlockRead();  // out of order
                locks[15]->UnlockRead();
                locks[15]->LockRead();
                for (int i = c.held - 1; i > 0; --i)
                    locks[i]->UnlockRead();
                for (int i = 0; i < c.held; ++i) {
                    locks[i]->LockWrite();
                    locks[i]->UnlockWrite();
                }
                std::exit(0);
            },
            testing::ExitedWithCode(0), "");
    }
#ifdef __SANITIZE_THREAD__
    if (options != nullptr)
        ::setenv("TSAN_OPTIONS", previous.c_str(), 1);
    else
        ::unsetenv("TSAN_OPTIONS");
#endif
    EXPECT_DEATH(
        {
            synch::CRwLock mine;
            synch::CRwLock other;
            mine.MarkHeldAs("mine");
            std::thread([&] { other.LockRead(); }).join();
            mine.LockRead();
            other.UnlockRead();  // taken on the other thread
            mine.LockRead();
        },
        "asked for the read side of the reader-writer lock \"mine\" while it holds the lock");
}
#endif

}  // namespace
