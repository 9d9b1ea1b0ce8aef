#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <chrono>
#include <thread>

#include "logging/log_capture.h"
#include "threads/synch/critical_section.h"
#include "threads/synch/rw_lock.h"
#include "threads/synch/synchronize.h"
#include "threads/testing/await.h"

namespace {

using namespace std::chrono_literals;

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

TEST(Synchronize, BaseLockNeverBlocks) {
    const auto lock = boost::make_shared<synch::CAbstractLock>();
    synch::WSynchronize a(lock);
    synch::WSynchronize b(lock);
    synch::RSynchronize c(lock);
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

TEST(RwLock, ReadersShareAndAWriterWaitsForBoth) {
    const boost::shared_ptr<synch::CAbstractLock> rw = synch::CRwLock::Create();
    std::atomic<bool> firstIn{false}, secondIn{false}, release{false}, writerIn{false};
    std::thread first([&] {
        synch::RSynchronize guard(rw);
        firstIn = true;
        AwaitFlag(release);
    });
    ASSERT_TRUE(AwaitFlag(firstIn));
    std::thread second([&] {
        synch::RSynchronize guard(rw);  // would block for ever if readers excluded each other
        secondIn = true;
        AwaitFlag(release);
    });
    ASSERT_TRUE(AwaitFlag(secondIn));
    std::thread writer([&] {
        synch::WSynchronize guard(rw);
        writerIn = true;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(writerIn);
    release = true;
    first.join();
    second.join();
    writer.join();
    EXPECT_TRUE(writerIn);
}

}  // namespace
