#include "threads/synch/shared_memory_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <thread>

#include "core/exc/errno_exc.h"
#include "threads/testing/await.h"

namespace {

// A shared-memory name of this test alone, removed at the end.
class SharedMemoryLockTest : public ::testing::Test {
protected:
    ~SharedMemoryLockTest() override { ::shm_unlink(m_object.c_str()); }

    // Whether another open of the object finds it locked (and leaves it as it was).
    bool IsLocked() const {
        const int fd = ::shm_open(m_object.c_str(), O_RDWR, 0);
        if (fd < 0) return false;
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        const bool locked = ::fcntl(fd, F_OFD_SETLK, &lock) == -1 && errno == EAGAIN;
        ::close(fd);
        return locked;
    }

    const std::string m_name = "zu_shm_lock_" + std::to_string(::getpid()) + "_" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const std::string m_object = "/" + m_name;
};

// The kernel's word (/proc/.../syscall) that a thread or process waits inside fcntl.
bool WaitsInFcntl(const std::string& syscallFile) {
    std::ifstream file(syscallFile);
    long number = -1;
    return file >> number && number == SYS_fcntl;
}

TEST_F(SharedMemoryLockTest, NameWithAndWithoutSlashIsOneObject) {
    EXPECT_FALSE(IsLocked());
    {
        const posix::CSharedMemoryLock holder = posix::OpenSharedMemory(m_name);
        EXPECT_EQ(holder.GetName(), m_object);
        EXPECT_TRUE(IsLocked());
        struct stat st {};
        ASSERT_EQ(::fstat(holder.GetDescriptor(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_size, 0);
    }
    EXPECT_FALSE(IsLocked());
    {
        posix::CSharedMemoryLock first = posix::OpenSharedMemory(m_object);
        EXPECT_EQ(first.GetName(), m_object);
        posix::CSharedMemoryLock moved = std::move(first);
        EXPECT_EQ(first.GetDescriptor(), -1);
        EXPECT_TRUE(IsLocked());
    }
    EXPECT_FALSE(IsLocked());
}

TEST_F(SharedMemoryLockTest, ThreadWaitsUntilTheHolderIsDestroyed) {
    std::optional<posix::CSharedMemoryLock> holder(posix::OpenSharedMemory(m_name));
    std::atomic<pid_t> waiter{0};
    std::atomic<bool> acquired{false};
    std::thread second([&] {
        waiter = static_cast<pid_t>(::syscall(SYS_gettid));
        const posix::CSharedMemoryLock lock = posix::OpenSharedMemory(m_object);
        acquired = true;
    });
    const bool waiting = threads_testing::Await([&] {
        return waiter != 0 && WaitsInFcntl("/proc/self/task/" + std::to_string(waiter) + "/syscall");
    });
    EXPECT_TRUE(waiting);
    EXPECT_FALSE(acquired);
    holder.reset();
    second.join();
    EXPECT_TRUE(acquired);
}

TEST_F(SharedMemoryLockTest, ProcessWaitsUntilTheHolderIsDestroyed) {
    std::optional<posix::CSharedMemoryLock> holder(posix::OpenSharedMemory(m_object));
    int done[2];
    ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // The inherited descriptor shares the parent's open file description, and with it the
        // lock: the child lets go of its copy first.
        ::close(holder->GetDescriptor());
        const posix::CSharedMemoryLock lock = posix::OpenSharedMemory(m_name);
        const char byte = 1;
        ::_exit(::write(done[1], &byte, 1) == 1 ? 0 : 1);
    }
    ::close(done[1]);
    EXPECT_TRUE(
        threads_testing::Await([&] { return WaitsInFcntl("/proc/" + std::to_string(child) + "/syscall"); }));
    pollfd ready{done[0], POLLIN, 0};
    EXPECT_EQ(::poll(&ready, 1, 0), 0) << "the second holder got the lock while the first held it";
    holder.reset();
    char byte = 0;
    EXPECT_EQ(::read(done[0], &byte, 1), 1);
    ::close(done[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(SharedMemoryLock, OpenFailureNamesTheObject) {
    try {
        posix::OpenSharedMemory("zu/not/a/name");
        FAIL() << "opened a name with slashes inside";
    } catch (const posix::errno_exc_t& e) {
        EXPECT_EQ(e.GetErrno(), EINVAL);
        EXPECT_EQ(std::string(e.what()),
                  posix::GetErrnoText(EINVAL) + "\nFailed to open shared memory . Name: [/zu/not/a/name]");
    }
}

}  // namespace
