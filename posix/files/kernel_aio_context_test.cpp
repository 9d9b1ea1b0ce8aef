#include "posix/files/kernel_aio_context.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "core/exc/errno_exc.h"
#include "posix/async/testing/aio_support.h"
#include "posix/files/sys_calls.h"
#include "posix/files/testing/aio_end_hook.h"
#include "tests/support/failure_of.h"
#include "tests/support/temp_dir.h"
#include "threads/testing/await.h"

namespace kernel_aio_context_test {

using posix::kernel_aio_context_t;
using use_kind_t = kernel_aio_context_t::use_kind_t;
using threads_testing::Await;

// A thread that waits in io_getevents on the context for up to a minute, holding a wait use.
struct waiter_t {
    explicit waiter_t(kernel_aio_context_t& context)
        : thread([this, &context] {
              const kernel_aio_context_t::use_t use = context.Use(use_kind_t::wait);
              ASSERT_TRUE(use);
              waiting = true;
              timespec timeout{60, 0};
              received = posix::SysCalls().io_getevents(use.Get(), 1, 1, &event, &timeout);
              left = true;
          }) {}
    ~waiter_t() {
        if (thread.joinable()) thread.join();
    }

    std::atomic<bool> waiting{false};
    std::atomic<bool> left{false};
    long received = 0;
    io_event event{};
    std::thread thread;  // last: it starts once the fields above are made
};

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
    waiter_t waiter(context);
    ASSERT_TRUE(Await([&] { return waiter.waiting.load(); }));
    // A call use under way is waited for as well; it ends by itself.
    kernel_aio_context_t::use_t call = context.Use();
    ASSERT_TRUE(call);
    std::atomic<bool> ended{false};
    std::thread ender([&] {
        EXPECT_EQ(context.End(), 0);
        ended = true;
    });
    ASSERT_TRUE(Await([&] { return waiter.left.load(); })) << "the end did not wake the waiting thread";
    EXPECT_EQ(waiter.received, 1);
    EXPECT_EQ(waiter.event.data, kernel_aio_context_t::kWakeData);
    EXPECT_FALSE(ended) << "the end destroyed the context under a call";
    { const kernel_aio_context_t::use_t done = std::move(call); }
    ender.join();
    waiter.thread.join();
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

// Refuses memfd_create with memfdError, and the open of one path with openError (0: lets it
// through); counts both calls and io_setup's.
struct wake_refusal_t : posix::CRealSysCalls {
    int memfd_create(const char* name, unsigned int flags) override {
        ++memfdCalls;
        if (memfdError != 0) {
            errno = memfdError;
            return -1;
        }
        return CRealSysCalls::memfd_create(name, flags);
    }
    int open(const char* path, int flags, mode_t mode) override {
        if (path == refusedPath && openError != 0) {
            errno = openError;
            return -1;
        }
        return CRealSysCalls::open(path, flags, mode);
    }
    int io_setup(unsigned nrEvents, aio_context_t* context) override {
        ++setups;
        return CRealSysCalls::io_setup(nrEvents, context);
    }
    std::atomic<int> memfdError{0};
    std::atomic<int> openError{0};
    std::string refusedPath;
    std::atomic<int> memfdCalls{0};
    std::atomic<int> setups{0};
};

// The wake-up file is had once, on the first call that can have it: a memory file, or where
// memfd_create is refused (a kernel without it, a sandbox's filter) the fallback file; the ends of
// contexts made with the fallback wake their waiters through it. When both are refused (a process
// out of descriptors), the refusal names both and comes where a context is made, not where it ends,
// with no io_setup made and no text of it; the next call tries again.
TEST(KernelAioContext, TheWakeUpFileFallsBackWhereMemfdIsRefusedAndIsHadOnce) {
    ZU_REQUIRE_AIO();
    struct row_t {
        const char* name;
        int memfdError;
        int openError;  // of the fallback
    };
    const row_t rows[] = {
        {"a memory file", 0, 0},
        {"no memfd_create in the kernel", ENOSYS, 0},
        {"memfd_create filtered", EPERM, 0},
        {"no descriptor left", EMFILE, EMFILE},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::TempDir dir("wake");
        const std::string fallback = dir.WriteFile("fallback", "");
        wake_refusal_t refusal;
        refusal.memfdError = row.memfdError;
        refusal.openError = row.openError;
        refusal.refusedPath = fallback;
        const posix::CScopedSysCalls installed(refusal);
        posix::aio_wake_file_t file(fallback);
        if (row.openError != 0) {
            const std::string failure =
                testsupport::FailureOf([&] { kernel_aio_context_t context(4, "io_setup text", file); });
            EXPECT_NE(failure.find("memfd_create was refused (" + posix::GetErrnoText(row.memfdError) + ")"),
                      std::string::npos)
                << failure;
            EXPECT_NE(failure.find("[" + fallback + "]"), std::string::npos) << failure;
            EXPECT_EQ(failure.find("io_setup text"), std::string::npos) << failure;
            EXPECT_EQ(refusal.setups, 0);
            try {
                file.Get();
                ADD_FAILURE() << "no failure";
            } catch (const posix::errno_exc_t& e) {
                EXPECT_EQ(e.GetErrno(), row.openError);
            }
            refusal.memfdError = 0;
        }
        const int fd = file.Get();
        ASSERT_GE(fd, 0);
        EXPECT_EQ(file.Get(), fd);
        struct stat opened {};
        struct stat expected {};
        ASSERT_EQ(::fstat(fd, &opened), 0);
        ASSERT_EQ(::stat(fallback.c_str(), &expected), 0);
        EXPECT_EQ(opened.st_ino == expected.st_ino && opened.st_dev == expected.st_dev,
                  row.memfdError != 0 && row.openError == 0);
        EXPECT_EQ(refusal.memfdCalls, row.openError != 0 ? 3 : 1);
        // The end of a context wakes a thread that waits in io_getevents through that file.
        kernel_aio_context_t context(4, "io_setup text", file);
        waiter_t waiter(context);
        ASSERT_TRUE(Await([&] { return waiter.waiting.load(); }));
        EXPECT_EQ(context.End(), 0);
        waiter.thread.join();
        EXPECT_EQ(waiter.received, 1);
        EXPECT_EQ(waiter.event.data, kernel_aio_context_t::kWakeData);
        EXPECT_EQ(waiter.event.res, 0);
    }
}

}  // namespace kernel_aio_context_test
