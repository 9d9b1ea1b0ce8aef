#include "posix/files/nfs_retry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "posix/files/testing/file_test_support.h"
#include "tests/support/temp_dir.h"

namespace {

using posixtest::CFaultSysCalls;
using posixtest::CScopedFileLayerOptions;
using posixtest::kNfs;
using posixtest::kRestart;
using posixtest::Options;
using posixtest::step_t;

std::deque<step_t> Failures(std::initializer_list<int> errors) {
    std::deque<step_t> steps;
    for (int error : errors)
        steps.push_back(step_t::Fail(error));
    return steps;
}

// One wrapper as the table drives it: which script its call takes, which script its probe takes,
// and the call itself with a 0/-1 result.
struct wrapper_t {
    std::string name;
    std::string call;   // the counted system call
    std::string probe;  // statfs or fstatfs
    std::function<std::deque<step_t>&(CFaultSysCalls&)> callSteps;
    std::function<std::deque<step_t>&(CFaultSysCalls&)> probeSteps;
    std::function<int(const std::string& path, int fd)> invoke;
};

std::vector<wrapper_t> Wrappers() {
    return {{"stat", "stat", "statfs", [](CFaultSysCalls & s) -> auto& {return s.statSteps;
}
, [](CFaultSysCalls& s) -> auto& {
    return s.statfsSteps;
}
, [](const std::string& path, int) {
    struct stat st {};
    return posix::NfsRetry::stat(path.c_str(), &st);
}
}  // namespace
, {"fstat", "fstat", "fstatfs", [](CFaultSysCalls& s) -> auto& {return s.fstatSteps;
}
, [](CFaultSysCalls& s) -> auto& {
    return s.fstatfsSteps;
}
, [](const std::string&, int fd) {
    struct stat st {};
    return posix::NfsRetry::fstat(fd, &st);
}
}
, {"open", "open", "statfs", [](CFaultSysCalls& s) -> auto& {return s.openSteps;
}
, [](CFaultSysCalls& s) -> auto& {
    return s.statfsSteps;
}
, [](const std::string& path, int) {
    const int fd = posix::NfsRetry::open(path.c_str(), O_RDONLY);
    if (fd >= 0) ::close(fd);
    return fd >= 0 ? 0 : -1;
}
}
, {"lseek to 0 from the current position", "lseek", "fstatfs",
   [](CFaultSysCalls& s) -> auto& {return s.lseekSteps;
}
, [](CFaultSysCalls& s) -> auto& {
    return s.fstatfsSteps;
}
, [](const std::string&, int fd) { return posix::NfsRetry::lseek(fd, 0, SEEK_CUR) >= 0 ? 0 : -1; }
}
, {"lseek to an offset from the start", "lseek", "fstatfs",
   [](CFaultSysCalls& s) -> auto& {return s.lseekSteps;
}
, [](CFaultSysCalls& s) -> auto& {
    return s.fstatfsSteps;
}
, [](const std::string&, int fd) { return posix::NfsRetry::lseek(fd, 3, SEEK_SET) >= 0 ? 0 : -1; }
}
, {"unlink of an entry made for it", "unlink", "statfs", [](CFaultSysCalls& s) -> auto& {return s.unlinkSteps;
}
, [](CFaultSysCalls& s) -> auto& {
    return s.statfsSteps;
}
, [](const std::string& path, int) {
    const std::string entry = path + ".entry";
    const int fd = ::open(entry.c_str(), O_CREAT | O_WRONLY, 0600);
    if (fd >= 0) ::close(fd);
    return posix::NfsRetry::unlink(entry.c_str());
}
}
,
}
;
}

struct retry_case_t {
    std::string name;
    int32_t limit;
    std::optional<int64_t> fsType;  // empty: the real (local) file system
    std::vector<int> callErrors;    // the first calls fail with these; later ones succeed
    std::vector<int> probeErrors;   // the first probes fail with these
    int expectedRc;
    int expectedErrno;  // when failing
    int expectedCalls;
    int expectedProbes;
};

TEST(NfsRetryTest, RetryRuleOfEveryProbedWrapper) {
    const std::vector<retry_case_t> cases = {
        {"other errno: no probe, no retry", 1, kNfs, {EACCES}, {}, -1, EACCES, 1, 0},
        {"512 on a local file system: one probe, no retry", 1, {}, {kRestart}, {}, -1, kRestart, 1, 1},
        {"512 with the option at 0: no probe", 0, kNfs, {kRestart}, {}, -1, kRestart, 1, 0},
        {"negative option is no retry, not four billion",
         -1,
         kNfs,
         {kRestart, kRestart, kRestart},
         {},
         -1,
         kRestart,
         1,
         0},
        {"512 then success on NFS", 1, kNfs, {kRestart}, {}, 0, 0, 2, 1},
        {"512 twice on NFS with the default limit", 1, kNfs, {kRestart, kRestart}, {}, -1, kRestart, 2, 1},
        {"three retries allowed", 3, kNfs, {kRestart, kRestart, kRestart}, {}, 0, 0, 4, 3},
        {"probe interrupted once, then NFS", 1, kNfs, {kRestart}, {kRestart}, 0, 0, 2, 2},
        {"probe interrupted beyond the limit", 1, kNfs, {kRestart}, {kRestart, kRestart}, -1, kRestart, 1, 2},
        {"probe fails otherwise: its errno", 1, kNfs, {kRestart}, {EACCES}, -1, EACCES, 1, 1},
    };
    testsupport::TempDir dir("zu_nfs");
    const std::string path = dir.WriteFile("file", "0123456789");
    for (const wrapper_t& wrapper : Wrappers()) {
        for (const retry_case_t& c : cases) {
            SCOPED_TRACE(wrapper.name + ": " + c.name);
            const int fd = ::open(path.c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            CScopedFileLayerOptions options(Options(c.limit, 0));
            CFaultSysCalls calls;
            calls.fsType = c.fsType;
            for (int e : c.callErrors)
                wrapper.callSteps(calls).push_back(step_t::Fail(e));
            for (int e : c.probeErrors)
                wrapper.probeSteps(calls).push_back(step_t::Fail(e));
            int rc = 0;
            int error = 0;
            {
                posix::CScopedSysCalls installed(calls);
                rc = wrapper.invoke(path, fd);
                error = errno;
            }
            ::close(fd);
            EXPECT_EQ(rc, c.expectedRc);
            if (c.expectedRc != 0) {
                EXPECT_EQ(error, c.expectedErrno);
            }
            EXPECT_EQ(calls.Count(wrapper.call), c.expectedCalls);
            EXPECT_EQ(calls.Count(wrapper.probe), c.expectedProbes);
        }
    }
}

TEST(NfsRetryTest, RelativeSeekIsMadeOnlyOnce) {
    testsupport::TempDir dir("zu_nfs");
    const std::string path = dir.WriteFile("file", "0123456789");
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    CFaultSysCalls calls;
    calls.fsType = kNfs;
    calls.lseekSteps = Failures({kRestart, kRestart});
    {
        posix::CScopedSysCalls installed(calls);
        EXPECT_EQ(posix::NfsRetry::lseek(fd, 5, SEEK_CUR), -1);
        EXPECT_EQ(errno, kRestart);
        // SEEK_DATA (3) has bit 0 set as well.
        EXPECT_EQ(posix::NfsRetry::lseek(fd, 2, SEEK_DATA), -1);
    }
    EXPECT_EQ(calls.Count("lseek"), 2);
    EXPECT_EQ(calls.Count("fstatfs"), 0);
    ::close(fd);
}

TEST(NfsRetryTest, StatfsIsRetriedWithoutProbe) {
    testsupport::TempDir dir("zu_nfs");
    struct case_t {
        int32_t limit;
        std::vector<int> errors;
        int expectedRc;
        int expectedCalls;
    };
    for (const case_t& c : std::vector<case_t>{{1, {kRestart}, 0, 2},
                                               {1, {kRestart, kRestart}, -1, 2},
                                               {0, {kRestart}, -1, 1},
                                               {2, {EACCES}, -1, 1}}) {
        CScopedFileLayerOptions options(Options(c.limit, 0));
        CFaultSysCalls calls;
        for (int e : c.errors)
            calls.statfsSteps.push_back(step_t::Fail(e));
        struct statfs info {};
        posix::CScopedSysCalls installed(calls);
        EXPECT_EQ(posix::NfsRetry::statfs(dir.Path().c_str(), &info), c.expectedRc);
        EXPECT_EQ(calls.Count("statfs"), c.expectedCalls);
    }
}

TEST(NfsRetryTest, IsNfs) {
    testsupport::TempDir dir("zu_nfs");
    const std::string path = dir.WriteFile("file", "x");
    EXPECT_FALSE(posix::NfsRetry::IsNfs(path.c_str()));
    EXPECT_FALSE(posix::NfsRetry::IsNfs((dir / "missing").c_str()));
    EXPECT_FALSE(posix::NfsRetry::IsNfs(-1));

    CFaultSysCalls calls;
    calls.fsType = kNfs;
    posix::CScopedSysCalls installed(calls);
    EXPECT_TRUE(posix::NfsRetry::IsNfs(path.c_str()));
    calls.statfsSteps = Failures({kRestart});
    EXPECT_TRUE(posix::NfsRetry::IsNfs(path.c_str()));
    calls.statfsSteps = Failures({kRestart, kRestart});
    EXPECT_FALSE(posix::NfsRetry::IsNfs(path.c_str()));
    EXPECT_FALSE(posix::NfsRetry::IsNfs((dir / "missing").c_str()));
}

}  // namespace
