/*
 * Tests the connection pool from the naming of its semaphores up to its behaviour between threads,
 * processes and users. The slot is driven directly where the rules for taking a unit matter, and
 * through real connection objects where opening and closing must take and return one. Each test
 * makes its own environment before it enables the pools. Tests that expect a refusal set the wait
 * to zero, so a full pool fails at once instead of blocking.
 */
#include "appliances/storeonce/data_connection_pool.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <latch>
#include <thread>

#include "appliances/storeonce/data_connection.h"
#include "appliances/storeonce/store_once_lib_ctx.h"
#include "appliances/storeonce/testing/store_once_test_env.h"
#include "logging/log_capture.h"
#include "tests/support/failure_of.h"
#include "threads/synch/named_semaphore.h"

namespace {

using storeonce::CStoreOncePath;
using storeonce::connection_pool::CDataConnectionPoolSlot;
using storeonce::connection_pool::PoolSemaphoreName;
using storeoncetest::CStoreOnceTestEnv;
using testing::HasSubstr;

// A server name of this process only, so parallel test runs never share a semaphore.
std::wstring PoolServer(const std::wstring& prefix = L"COFC-") {
    return prefix + L"t" + std::to_wstring(::getpid());
}

// Applies the same name encoding as the pool, so the tests look at the very object that Lock
// makes.
std::string ShmPath(const CStoreOnceTestEnv& env, const std::wstring& server) {
    return env.SharedObjectPath(WideToUtf8(PoolSemaphoreName(server)));
}

void Enable(uint32_t limit) {
    storeonce::CStoreOnceLibCtx::Instance()->GetDataConnectionPoolsManager()->Enable(limit);
}

TEST(StoreOnceDataConnectionPool, SemaphoreNamesKeepToSafeCharacters) {
    EXPECT_EQ(PoolSemaphoreName(L"COFC-01.a_b"), L"COFC-01.a_b");
    // The slash becomes %2F, the space %20 and the percent sign %25; encoding the percent sign too
    // keeps the result unambiguous.
    EXPECT_EQ(PoolSemaphoreName(L"COFC-a/b c%"), L"COFC-a%2Fb%20c%25");
    // One character gives two triples, because the encoding works on UTF-8 bytes.
    EXPECT_EQ(PoolSemaphoreName(L"COFC-\u00e9"), L"COFC-%C3%A9");
    const std::wstring longName = PoolSemaphoreName(L"COFC-" + std::wstring(300, L'x'));
    // That is 128 kept characters, the "~" and 64 hex digits for the 32 bytes of SHA-256.
    EXPECT_EQ(longName.size(), 128u + 1 + 64);
    EXPECT_EQ(longName.substr(0, 6), L"COFC-x");
    // Both names agree in their first 128 characters, so the digest alone tells them apart.
    EXPECT_NE(longName, PoolSemaphoreName(L"COFC-" + std::wstring(301, L'x')));
    // Encodes to 5 + 300 * 3 = 905 characters. The cut at 128 falls exactly between two triples,
    // since 5 + 41 * 3 = 128, and the result has 193 characters.
    const std::wstring encodedLong = PoolSemaphoreName(L"COFC-" + std::wstring(300, L'/'));
    EXPECT_EQ(encodedLong.find(L'/'), std::wstring::npos);
    EXPECT_LE(encodedLong.size(), 200u);
}

TEST(StoreOnceDataConnectionPool, OnlyFibreChannelServersOfEnabledPoolsWait) {
    CStoreOnceTestEnv env("StoreOnceDataConnectionPoolWaitTimeoutSec=0");
    logging::log_capture_t capture;
    // The lower-case prefix has to count as a Fibre Channel server as well.
    const std::wstring server = PoolServer(L"cofc-");
    {
        CDataConnectionPoolSlot slot;
        slot.Lock(*CStoreOncePath::Create(server, L"S", L"/f"));
        EXPECT_FALSE(slot.IsHeld());
        // With the pools disabled Lock returns before it names a semaphore, so nothing may appear
        // at the path.
        EXPECT_EQ(testsupport::PathMode(ShmPath(env, server)), UINT32_MAX);
    }
    EXPECT_THAT(capture.GetText(), testing::Not(HasSubstr("Locking data connection pool")));
    Enable(1);
    CDataConnectionPoolSlot other;
    // The prefix has to stand at the start of the name: one letter in front makes it an ordinary
    // server, which takes no unit even with the pools enabled.
    other.Lock(*CStoreOncePath::Create(PoolServer(L"xcofc-"), L"S", L"/f"));
    EXPECT_FALSE(other.IsHeld());
    CDataConnectionPoolSlot first;
    first.Lock(*CStoreOncePath::Create(server, L"S", L"/f"));
    EXPECT_TRUE(first.IsHeld());
    EXPECT_EQ(testsupport::PathMode(ShmPath(env, server)), 0600u);
    CDataConnectionPoolSlot second;
    // The first slot holds the only unit, so this fails after a wait of 0 ms. The text carries
    // both the timeout and the path that Lock adds when it rethrows.
    const std::string failure =
        testsupport::FailureOf([&] { second.Lock(*CStoreOncePath::Create(server, L"S", L"/g")); });
    EXPECT_THAT(failure,
                HasSubstr("Timeout for StoreOnceDataConnectionPool wait has expired. Timeout (msec): [0]"));
    EXPECT_THAT(failure, HasSubstr("Failed to locking data connection pool. Path: [[" + WideToUtf8(server) +
                                   "] S:/g]"));
    EXPECT_FALSE(second.IsHeld());
    // The second slot's failed attempt took nothing and left it usable, so one release is enough
    // for it to succeed.
    first.Unlock();
    second.Lock(*CStoreOncePath::Create(server, L"S", L"/g"));
    EXPECT_TRUE(second.IsHeld());
}

TEST(StoreOnceDataConnectionPool, AThirdConnectionWaitsUntilOneCloses) {
    // The timeout keeps its default here, because the third connection has to wait for a unit and
    // not fail at once.
    CStoreOnceTestEnv env;
    const std::wstring server = PoolServer();
    env.StandIn().AddStore("S");
    env.StandIn().AddObject("S", "|f", 1);
    Enable(2);
    const auto path = CStoreOncePath::Create(server, L"S", L"/f");
    const auto open = [&] {
        return std::make_unique<storeonce::CStoreOnceDataConnection>(*path, L"u", L"p",
                                                                     storeonce::CDataSessionSettings());
    };
    auto one = open();
    auto two = open();
    std::latch started(1);
    std::unique_ptr<storeonce::CStoreOnceDataConnection> three;
    std::thread waiter([&] {
        started.count_down();
        three = open();
    });
    started.wait();
    EXPECT_EQ(env.StandIn().OpenDataSessionCount(), 2u + (three ? 1 : 0));
    // Destroying the first connection returns its unit, which lets the waiting thread finish its
    // open; the join below depends on this.
    one.reset();
    waiter.join();
    EXPECT_TRUE(three);
    // The second and third connections remain, so the limit of two holds after the handover.
    EXPECT_EQ(env.StandIn().OpenDataSessionCount(), 2u);
}

TEST(StoreOnceDataConnectionPool, ProcessesShareOneCount) {
    CStoreOnceTestEnv env("StoreOnceDataConnectionPoolWaitTimeoutSec=0");
    const std::wstring server = PoolServer();
    Enable(1);
    // The two pipes carry one-byte messages that fix the order of steps between the processes, so
    // no sleeps are needed.
    int toChild[2];
    int toParent[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(toParent), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child opens the semaphore itself after the fork, so the count is shared through the name
    // and not through inherited memory. It leaves by _exit, which skips the destructors and exit
    // handlers copied from the parent.
    if (child == 0) {
        // Holds the server's only unit until told to let it go.
        char byte = 0;
        synch::CNamedSemaphore semaphore(PoolSemaphoreName(server), 1);
        const bool taken = semaphore.TryLock(0);
        (void)!::write(toParent[1], taken ? "1" : "0", 1);
        (void)!::read(toChild[0], &byte, 1);
        semaphore.UnlockRead();
        (void)!::write(toParent[1], "2", 1);
        (void)!::read(toChild[0], &byte, 1);
        ::_exit(0);
    }
    char byte = 0;
    // Blocks until the child has reported, so the parent's attempt comes after the unit was taken.
    ASSERT_EQ(::read(toParent[0], &byte, 1), 1);
    EXPECT_EQ(byte, '1');
    CDataConnectionPoolSlot slot;
    EXPECT_ANY_THROW(slot.Lock(*CStoreOncePath::Create(server, L"S", L"/f")));
    ASSERT_EQ(::write(toChild[1], "x", 1), 1);
    // The child writes this byte after its release, so the Lock that follows finds the unit free
    // even with a zero timeout.
    ASSERT_EQ(::read(toParent[0], &byte, 1), 1);
    slot.Lock(*CStoreOncePath::Create(server, L"S", L"/f"));
    EXPECT_TRUE(slot.IsHeld());
    ASSERT_EQ(::write(toChild[1], "x", 1), 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]})
        ::close(fd);
}

// The pool's semaphore lives in the agent's own folder: another user who makes its name first, while
// no agent holds it, cannot lock the pool out.
TEST(StoreOnceDataConnectionPool, AnotherUserCannotMakeThePoolsNameFirst) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    CStoreOnceTestEnv env;
    // Lets the other user enter the environment's folder but not write to it.
    ASSERT_EQ(::chmod(env.Dir().Path().c_str(), 0755), 0);
    const std::wstring server = PoolServer();
    const std::string object = ShmPath(env, server);
    const pid_t child = ::fork();
    if (child == 0) {
        // The group must be changed first: once the user is no longer root, the process may not
        // change it. Exit code 97 tells a failed switch from the 1 that means a name was made.
        if (::setresgid(12345, 12345, 12345) != 0 || ::setresuid(12345, 12345, 12345) != 0) ::_exit(97);
        // What the other user would make: the folders and the object, open to everyone.
        const std::string folder = object.substr(0, object.rfind('/'));
        const std::string parent = folder.substr(0, folder.rfind('/'));
        // One folder made is enough to fail the test, so the second mkdir runs only when the first
        // is refused.
        const bool madeFolder = ::mkdir(parent.c_str(), 0777) == 0 || ::mkdir(folder.c_str(), 0777) == 0;
        const int fd = ::open(object.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        ::_exit(madeFolder || fd != -1 ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other user made a name of the agent's";
    Enable(3);
    CDataConnectionPoolSlot slot;
    slot.Lock(*CStoreOncePath::Create(server, L"S", L"/f"));
    EXPECT_TRUE(slot.IsHeld());
    struct stat st {};
    // Checks the object that Lock made: it belongs to root and is closed to others. With lstat a
    // symbolic link at that path would be examined itself and not followed.
    ASSERT_EQ(::lstat(object.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
