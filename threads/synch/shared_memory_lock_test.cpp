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
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "core/exc/errno_exc.h"
#include "tests/support/temp_dir.h"
#include "threads/testing/await.h"

namespace {

// A shared-memory name of this test alone, in a folder of its own that stands for the agent's.
class SharedMemoryLockTest : public ::testing::Test {
protected:
    // Whether another open of the object finds it locked (and leaves it as it was).
    bool IsLocked() const {
        const int fd = ::open((m_folder + m_object).c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return false;
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        const bool locked = ::fcntl(fd, F_OFD_SETLK, &lock) == -1 && errno == EAGAIN;
        ::close(fd);
        return locked;
    }

    testsupport::TempDir m_temp{"zu-shm"};
    const std::string m_folder = m_temp / "agent/shm";
    posix::CScopedSharedObjectFolder m_seam{m_folder};
    const std::string m_name = "zu_shm_lock_" + std::to_string(::getpid()) + "_" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const std::string m_object = "/" + m_name;
};

// Runs body in a forked child as another user (uid and gid 12345) and returns its exit status.
int AsAnotherUser(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setresgid(12345, 12345, 12345) != 0 || ::setresuid(12345, 12345, 12345) != 0) ::_exit(97);
        ::_exit(body());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The objects live in the agent's folder: made for this user alone where it is missing, so another
// user cannot put an object at a name first; a folder another user could write or made, or a link
// standing at it, is refused before anything is made in it.
TEST_F(SharedMemoryLockTest, ObjectsLiveInAFolderOnlyThisUserMayWrite) {
    {
        const posix::CSharedMemoryLock holder = posix::OpenSharedMemory(m_name);
        struct stat st {};
        ASSERT_EQ(::lstat(m_folder.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(st.st_uid, ::geteuid());
        ASSERT_EQ(::lstat((m_folder + m_object).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
    }
    if (::geteuid() != 0) GTEST_SKIP() << "the other user's part needs root";
    // The test's own folder lets everyone through, as "/run" does: only the agent's folders stop them.
    ASSERT_EQ(::chmod(m_temp.Path().c_str(), 0755), 0);
    // Another user cannot make the name first.
    const std::string other = m_folder + "/zu_other_" + std::to_string(::getpid());
    EXPECT_EQ(AsAnotherUser([&] {
                  const int fd = ::open(other.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
                  return fd == -1 && errno == EACCES ? 0 : 1;
              }),
              0);
    EXPECT_FALSE(std::filesystem::exists(other));

    struct case_t {
        const char* what;
        std::function<void(const std::string&)> make;
        int error;
    };
    const std::vector<case_t> cases = {
        {"a folder of another user",
         [](const std::string& f) {
             ASSERT_TRUE(std::filesystem::create_directories(f));
             ASSERT_EQ(::chown(f.c_str(), 12345, 12345), 0);
             ASSERT_EQ(::chmod(f.c_str(), 0700), 0);
         },
         EACCES},
        {"a folder others may write",
         [](const std::string& f) {
             ASSERT_TRUE(std::filesystem::create_directories(f));
             ASSERT_EQ(::chmod(f.c_str(), 0777), 0);
         },
         EACCES},
        {"a folder its group may write",
         [](const std::string& f) {
             ASSERT_TRUE(std::filesystem::create_directories(f));
             ASSERT_EQ(::chmod(f.c_str(), 0770), 0);
         },
         EACCES},
        {"a link to a private folder",
         [](const std::string& f) {
             const std::string target = f + ".real";
             ASSERT_TRUE(std::filesystem::create_directories(target));
             ASSERT_EQ(::chmod(target.c_str(), 0700), 0);
             std::filesystem::create_directory_symlink(target, f);
         },
         ELOOP},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const std::string folder = m_temp / ("case" + std::to_string(i) + "/shm");
        cases[i].make(folder);
        const posix::CScopedSharedObjectFolder seam(folder);
        try {
            posix::OpenSharedMemory(m_name);
            ADD_FAILURE() << "opened in " << cases[i].what;
        } catch (const posix::errno_exc_t& e) {
            // O_DIRECTORY may look first and name a link to a folder "not a folder".
            if (cases[i].error == ELOOP)
                EXPECT_TRUE(e.GetErrno() == ELOOP || e.GetErrno() == ENOTDIR) << e.what();
            else
                EXPECT_EQ(e.GetErrno(), cases[i].error) << e.what();
            EXPECT_NE(std::string(e.what()).find("Failed to open shared memory . Name: [" + m_object + "]"),
                      std::string::npos);
        }
        EXPECT_FALSE(std::filesystem::exists(folder + m_object));
    }
}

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
