#include "posix/files/kernel_aio_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "core/exc/errno_exc.h"
#include "posix/async/testing/aio_support.h"
#include "posix/files/sys_calls.h"
#include "posix/files/testing/aio_end_hook.h"
#include "threads/testing/await.h"

namespace kernel_aio_context_test {

using posix::kernel_aio_context_t;
using use_kind_t = kernel_aio_context_t::use_kind_t;
using threads_testing::Await;

// The end refuses every use that comes after it, and a second end only waits for the first.
TEST(KernelAioContext, UsesAfterTheEndAreRefused) {
    ZU_REQUIRE_AIO();
    kernel_aio_context_t context(4, "setup failed");
    {
        const kernel_aio_context_t::use_t use = context.Use();
        ASSERT_TRUE(use);
        EXPECT_NE(use.Get(), 0u);
    }
    EXPECT_FALSE(context.IsEnding());
    EXPECT_EQ(context.End(), 0);
    EXPECT_TRUE(context.IsEnding());
    EXPECT_FALSE(context.Use());
    EXPECT_FALSE(context.Use(use_kind_t::wait));
    EXPECT_EQ(context.End(), 0);
}

// A thread inside io_getevents with a long timeout is woken by the end, with a completion the
// reaper can tell from a request's, and the end destroys the context only after that thread left.
TEST(KernelAioContext, TheEndWakesAWaitAndWaitsForItsCall) {
    ZU_REQUIRE_AIO();
    std::atomic<int> hookRuns{0};
    const posixtest::scoped_end_wait_hook_t hook([&] { ++hookRuns; });
    kernel_aio_context_t context(4, "setup failed");
    std::atomic<bool> waiting{false};
    std::atomic<bool> left{false};
    long received = 0;
    io_event event{};
    std::thread waiter([&] {
        const kernel_aio_context_t::use_t use = context.Use(use_kind_t::wait);
        ASSERT_TRUE(use);
        waiting = true;
        timespec timeout{60, 0};
        received = posix::SysCalls().io_getevents(use.Get(), 1, 1, &event, &timeout);
        left = true;
    });
    ASSERT_TRUE(Await([&] { return waiting.load(); }));
    // A call use under way is waited for as well; it ends by itself.
    kernel_aio_context_t::use_t call = context.Use();
    ASSERT_TRUE(call);
    std::atomic<bool> ended{false};
    std::thread ender([&] {
        EXPECT_EQ(context.End(), 0);
        ended = true;
    });
    ASSERT_TRUE(Await([&] { return left.load(); })) << "the end did not wake the waiting thread";
    EXPECT_EQ(received, 1);
    EXPECT_EQ(event.data, kernel_aio_context_t::kWakeData);
    EXPECT_FALSE(ended) << "the end destroyed the context under a call";
    { const kernel_aio_context_t::use_t done = std::move(call); }
    ender.join();
    waiter.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(hookRuns, 1);
}

// A refused io_setup is the constructor's failure, with the caller's text and the errno.
TEST(KernelAioContext, ARefusedSetupThrowsWithTheText) {
    struct refusing_t : posix::CRealSysCalls {
        int io_setup(unsigned, aio_context_t*) override {
            errno = EAGAIN;
            return -1;
        }
    } refusing;
    const posix::CScopedSysCalls installed(refusing);
    try {
        kernel_aio_context_t context(4, "Can't create the context");
        FAIL() << "no failure";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("Can't create the context"), std::string::npos) << e.what();
    }
}

// The wake-up file is made once, on the first call that can make it: a process out of descriptors
// gets the refusal where a context is made (not where it ends), and the next call tries again.
TEST(KernelAioContext, TheWakeUpFileIsMadeOnceARefusalIsTriedAgain) {
    struct counting_t : posix::CRealSysCalls {
        int memfd_create(const char* name, unsigned int flags) override {
            ++calls;
            if (refuse) {
                errno = EMFILE;
                return -1;
            }
            return CRealSysCalls::memfd_create(name, flags);
        }
        int calls = 0;
        bool refuse = true;
    } counting;
    const posix::CScopedSysCalls installed(counting);
    posix::aio_wake_file_t file;
    try {
        file.Get();
        FAIL() << "no failure";
    } catch (const posix::errno_exc_t& e) {
        EXPECT_EQ(e.GetErrno(), EMFILE);
        EXPECT_NE(std::string(e.what()).find("memfd_create failed"), std::string::npos) << e.what();
    }
    counting.refuse = false;
    const int fd = file.Get();
    EXPECT_GE(fd, 0);
    EXPECT_EQ(file.Get(), fd);
    EXPECT_EQ(counting.calls, 2);
}

}  // namespace kernel_aio_context_test
