#include "threads/synch/named_semaphore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "core/exc/errno_exc.h"
#include "logging/log_capture.h"
#include "tests/support/temp_dir.h"
#include "threads/synch/shared_memory_lock.h"
#include "threads/synch/synchronize.h"
#include "threads/testing/await.h"

namespace {

// Names of this test alone, in a folder of its own that stands for the agent's shared-object folder;
// the folder goes at the end, also when the test fails.
class NamedSemaphoreTest : public ::testing::Test {
protected:
    bool Exists(const std::string& object) const { return std::filesystem::exists(Path(object)); }
    std::string Path(const std::string& object) const { return m_folder + object; }

    testsupport::TempDir m_temp{"zu-sem"};
    const std::string m_folder = m_temp / "shm";
    posix::CScopedSharedObjectFolder m_seam{m_folder};

    // The name without its slash, as the callers usually give it.
    const std::string m_name = "zu_sem_" + std::to_string(::getpid()) + "_" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const std::wstring m_wideName{m_name.begin(), m_name.end()};
    const std::string m_object = "/" + m_name;
};

// Runs `body` in a forked child and returns its exit status (the body's return value), or -1 when
// it did not exit normally. The child never returns into the test.
int RunInChild(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        int code = 99;
        try {
            code = body();
        } catch (...) {
            code = 98;
        }
        ::_exit(code);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether the kernel shows the thread (or process) waiting on a futex: blocked in a semaphore wait.
bool WaitsOnFutex(const std::string& syscallFile) {
    std::ifstream file(syscallFile);
    long number = -1;
    return file >> number && number == SYS_futex;
}

double MonotonicMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

TEST_F(NamedSemaphoreTest, FirstOpenerSetsTheCount) {
    const auto semaphore = synch::CNamedSemaphore::Create(m_wideName, 3);
    EXPECT_EQ(semaphore->GetName(), m_object);
    EXPECT_TRUE(semaphore->TryLock(0));
    EXPECT_TRUE(semaphore->TryLock(0));
    EXPECT_TRUE(semaphore->TimedWait(0));
    EXPECT_FALSE(semaphore->TryLock(0));
    semaphore->UnlockWrite();
    EXPECT_TRUE(semaphore->TryLock(0));
    EXPECT_FALSE(semaphore->TryLock(0));
    semaphore->UnlockRead();
    semaphore->LockRead();
    semaphore->UnlockWrite();
    semaphore->LockWrite();
    EXPECT_FALSE(semaphore->TryLock(0));
}

TEST_F(NamedSemaphoreTest, SharedAcrossProcessesAndRemovedByTheLastCloser) {
    std::optional<synch::CNamedSemaphore> first(std::in_place, m_wideName, 2);
    EXPECT_TRUE(Exists(m_object));
    EXPECT_TRUE(Exists(m_object + "_mutex"));
    // Another process, the name given with its slash and another initial value: the count is the
    // first opener's.
    const std::wstring withSlash = L"/" + m_wideName;
    EXPECT_EQ(RunInChild([&] {
                  synch::CNamedSemaphore second(withSlash, 5);
                  if (second.GetName() != m_object) return 1;
                  if (!second.TryLock(0) || !second.TryLock(0)) return 2;
                  if (second.TryLock(0)) return 3;
                  second.UnlockWrite();
                  return 0;
              }),
              0);
    // The child took two units and gave one back.
    EXPECT_TRUE(first->TryLock(0));
    EXPECT_FALSE(first->TryLock(0));
    // Closing the child's user left the semaphore to the first.
    EXPECT_TRUE(Exists(m_object));

    first.reset();
    EXPECT_FALSE(Exists(m_object));
    EXPECT_TRUE(Exists(m_object + "_mutex"));

    // Opened anew: the new opener's value.
    synch::CNamedSemaphore again(m_wideName, 1);
    EXPECT_TRUE(again.TryLock(0));
    EXPECT_FALSE(again.TryLock(0));
}

TEST_F(NamedSemaphoreTest, TwoUsersInOneProcess) {
    std::optional<synch::CNamedSemaphore> first(std::in_place, m_wideName, 1);
    {
        synch::CNamedSemaphore second(m_wideName, 4);
        EXPECT_TRUE(second.TryLock(0));
        EXPECT_FALSE(first->TryLock(0));
        first->UnlockWrite();
    }
    // The second user's end did not remove the semaphore the first still holds.
    EXPECT_TRUE(Exists(m_object));
    EXPECT_TRUE(first->TryLock(0));
    first.reset();
    EXPECT_FALSE(Exists(m_object));
}

TEST_F(NamedSemaphoreTest, TimedWaitRunsOutOrGetsAPostFromAnotherProcess) {
    synch::CNamedSemaphore semaphore(m_wideName, 0);
    using Wait = bool (synch::CNamedSemaphore::*)(int);
    for (const Wait wait : {&synch::CNamedSemaphore::TryLock, &synch::CNamedSemaphore::TimedWait}) {
        const double before = MonotonicMs();
        EXPECT_FALSE((semaphore.*wait)(100));
        EXPECT_GE(MonotonicMs() - before, 100.0) << "gave up before its time";
    }

    // A child posts once this thread is blocked in the wait.
    const pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
    const pid_t child = ::fork();
    if (child == 0) {
        const bool waiting = threads_testing::Await(
            [&] { return WaitsOnFutex("/proc/" + std::to_string(self) + "/syscall"); });
        try {
            synch::CNamedSemaphore poster(m_wideName, 0);
            poster.UnlockWrite();
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(waiting ? 0 : 1);
    }
    EXPECT_TRUE(semaphore.TimedWait(60000));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

std::atomic<int> g_signalsSeen{0};

void CountSignal(int) {
    g_signalsSeen.fetch_add(1);
}

TEST_F(NamedSemaphoreTest, SignalDoesNotFailABlockedLock) {
    // In a child, so the handler never reaches the test process.
    EXPECT_EQ(RunInChild([&] {
                  struct sigaction action {};
                  action.sa_handler = &CountSignal;  // no SA_RESTART: the wait sees EINTR
                  sigemptyset(&action.sa_mask);
                  if (::sigaction(SIGUSR1, &action, nullptr) != 0) return 1;
                  synch::CNamedSemaphore semaphore(m_wideName, 0);
                  std::atomic<pid_t> waiter{0};
                  std::atomic<int> outcome{0};  // 1 locked, 2 failed
                  std::thread blocked([&] {
                      waiter = static_cast<pid_t>(::syscall(SYS_gettid));
                      try {
                          semaphore.LockWrite();
                          outcome = 1;
                      } catch (const posix::errno_exc_t&) {
                          outcome = 2;
                      }
                  });
                  const auto inWait = [&] {
                      return waiter != 0 &&
                             WaitsOnFutex("/proc/self/task/" + std::to_string(waiter) + "/syscall");
                  };
                  if (!threads_testing::Await(inWait)) return 3;
                  ::pthread_kill(blocked.native_handle(), SIGUSR1);
                  if (!threads_testing::Await([] { return g_signalsSeen.load() == 1; })) return 4;
                  // Back in the wait, not failed.
                  if (!threads_testing::Await([&] { return inWait() || outcome != 0; })) return 5;
                  const int afterSignal = outcome;
                  semaphore.UnlockWrite();
                  blocked.join();
                  if (afterSignal != 0) return 10 + afterSignal;
                  return outcome == 1 ? 0 : 20 + outcome;
              }),
              0);
}

// Whether an object can be locked exclusively right now (nobody holds a lock on it).
bool IsFree(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const bool free = ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
    ::close(fd);
    return free;
}

TEST_F(NamedSemaphoreTest, FailedOpenLeavesNothingLocked) {
    // A folder where the object should be: shm_open of N fails after the companion was taken.
    ASSERT_TRUE(std::filesystem::create_directories(Path(m_object)));
    try {
        synch::CNamedSemaphore semaphore(m_wideName, 1);
        FAIL() << "opened over a folder";
    } catch (const posix::errno_exc_t& e) {
        EXPECT_EQ(std::string(e.what()), posix::GetErrnoText(e.GetErrno()) +
                                             "\nFailed to open shared memory . Name: [" + m_object + "]");
    }
    EXPECT_TRUE(IsFree(Path(m_object + "_mutex")));
}

TEST_F(NamedSemaphoreTest, CloseWithoutTheCompanionLeavesTheSemaphoreAndLogs) {
    std::optional<synch::CNamedSemaphore> semaphore(std::in_place, m_wideName, 1);
    // The companion can no longer be opened.
    ASSERT_EQ(::unlink(Path(m_object + "_mutex").c_str()), 0);
    ASSERT_TRUE(std::filesystem::create_directory(Path(m_object + "_mutex")));
    const logging::log_capture_t capture;
    EXPECT_NO_THROW(semaphore.reset());
    EXPECT_TRUE(Exists(m_object));
    std::vector<std::string> errors;
    for (const std::string& line : capture.GetLines()) {
        if (line.find("ERR |") != std::string::npos) errors.push_back(line);
    }
    ASSERT_EQ(errors.size(), 1u) << capture.GetText();
    EXPECT_NE(errors[0].find(m_object), std::string::npos) << errors[0];
    EXPECT_NE(capture.GetText().find("Failed to open shared memory . Name: [" + m_object + "_mutex]"),
              std::string::npos)
        << capture.GetText();
}

TEST_F(NamedSemaphoreTest, WriteGuardHoldsOneUnitForTheBlock) {
    const logging::log_capture_t capture;
    const auto semaphore = synch::CNamedSemaphore::Create(m_wideName, 2);
    const auto other = synch::CNamedSemaphore::Create(m_wideName);
    {
        const synch::WSynchronize guard(semaphore);
        EXPECT_TRUE(other->TryLock(0));
        EXPECT_FALSE(other->TryLock(0));
        other->UnlockWrite();
    }
    EXPECT_TRUE(other->TryLock(0));
    EXPECT_TRUE(other->TryLock(0));
    EXPECT_FALSE(other->TryLock(0));

    const std::string opened = "Named semaphore [" + m_object + "] has been opened";
    int openedLines = 0;
    for (const std::string& line : capture.GetLines()) {
        if (line.find(opened) == std::string::npos) continue;
        ++openedLines;
        EXPECT_NE(line.find("cli      | "), std::string::npos) << line;
    }
    EXPECT_EQ(openedLines, 2) << capture.GetText();
}

}  // namespace
