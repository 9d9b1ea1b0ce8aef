#include "posix/processes/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <future>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/exc/time_is_out_exc.h"
#include "io/testing/log_lines.h"
#include "logging/log_capture.h"
#include "logging/log_section.h"
#include "posix/files/posix_file.h"
#include "posix/processes/child_setup.h"
#include "posix/processes/device_readers.h"
#include "tests/support/failure_lines.h"
#include "tests/support/temp_dir.h"
#include "threads/synch/timing.h"
#include "threads/testing/await.h"

namespace {

using posix::CChildProcess;
using posix::SChildProcessParams;
using testsupport::FailureLines;
using Args = std::vector<std::string>;

SChildProcessParams StdStreams(const Args& arguments) {
    return SChildProcessParams::ForStdStreams(arguments, logging::default_section);
}

std::string ReadAllOf(const boost::shared_ptr<io::io_dev_t>& dev) {
    std::string text;
    posix::ReadAll(dev, text);
    return text;
}

struct SRun {
    std::string out;
    std::string err;
    int exitCode = -1;
};

SRun RunChild(const std::string& command, const SChildProcessParams& params) {
    CChildProcess child(command, params);
    child.GetStdinPipe()->CloseWrite();
    SRun run;
    run.out = ReadAllOf(child.GetStdio());
    run.err = ReadAllOf(child.GetStderr());
    run.exitCode = child.Wait();
    return run;
}

SRun Shell(const std::string& script, SChildProcessParams params = StdStreams({})) {
    params.arguments = {"-c", script};
    return RunChild("sh", params);
}

// The identities (device:inode) of the pipes a process holds open.
// Waits until the child runs its program: before exec it is a copy of the test and holds whatever
// the test holds.
std::set<std::string> PipesOf(int pid, const std::string& program) {
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    EXPECT_TRUE(threads_testing::Await([&] {
        std::error_code error;
        return std::filesystem::read_symlink(exe, error).filename() == program;
    }));
    std::set<std::string> pipes;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        struct stat st {};
        if (::stat(entry.path().c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
            pipes.insert(std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));
    }
    return pipes;
}

std::set<std::string> PipesOfDescriptors(std::initializer_list<int> fds) {
    std::set<std::string> pipes;
    for (int fd : fds) {
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0)
            pipes.insert(std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));
    }
    return pipes;
}

// Records the signals sent to children and passes them on.
std::vector<int> g_sentSignals;
int RecordingKill(pid_t pid, int signal) {
    g_sentSignals.push_back(signal);
    return ::kill(pid, signal);
}

class ScopedKillRecorder {
public:
    ScopedKillRecorder() {
        g_sentSignals.clear();
        m_previous = posix::SetChildKillFunction(&RecordingKill);
    }
    ~ScopedKillRecorder() { posix::SetChildKillFunction(m_previous); }

private:
    posix::kill_function_t m_previous;
};

// Sleeps recorded, not slept.
class RecordingClock : public synch::ITickClock {
public:
    uint32_t GetTickCountMs() override { return m_now; }
    void Sleep(int32_t milliseconds) override {
        sleeps.push_back(milliseconds);
        m_now += static_cast<uint32_t>(milliseconds);
    }
    std::vector<int32_t> sleeps;

private:
    uint32_t m_now = 0;
};

TEST(ChildProcessTest, StreamsAndExitCodeArriveSeparately) {
    const SRun run = Shell("read line; echo \"out:$line\"; echo err >&2; exit 5");
    EXPECT_EQ(run.exitCode, 5);
    EXPECT_EQ(run.err, "err\n");
    EXPECT_EQ(run.out, "out:\n") << "standard input ends with no data";

    CChildProcess child("cat", StdStreams({}));
    ASSERT_TRUE(posix::WriteExact(child.GetStdio(), "to cat", 6));
    child.GetStdinPipe()->CloseWrite();
    EXPECT_EQ(ReadAllOf(child.GetStdio()), "to cat");
    EXPECT_EQ(child.Wait(), 0);
}

TEST(ChildProcessTest, MissingProgramReportsExecFailureWithoutNewline) {
    const SRun run = RunChild("zu-no-such-program", StdStreams({"a"}));
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(
        run.err,
        "Failed to execute [zu-no-such-program] in child process (errno: 2): No such file or directory.");
    EXPECT_EQ(run.out, "");
}

TEST(ChildProcessTest, WaitAfterExitReturnsTheSameCode) {
    CChildProcess child("sh", StdStreams({"-c", "exit 7"}));
    EXPECT_EQ(child.Wait(), 7);
    EXPECT_EQ(child.GetPid(), -1);
    EXPECT_FALSE(child.IsAlive());
    EXPECT_EQ(child.Wait(), 7);
    EXPECT_EQ(child.WaitFor(10, 1), 7);
}

TEST(ChildProcessTest, WaitForTimesOutAfterItsSleeps) {
    ScopedKillRecorder kills;
    RecordingClock clock;
    synch::CScopedTickClock useClock(clock);
    {
        CChildProcess child("sleep", StdStreams({"10"}));
        EXPECT_EQ(FailureLines([&] { child.WaitFor(1000, 100); }, ""), "Child process wait timeout.");
        EXPECT_EQ(clock.sleeps, std::vector<int32_t>(10, 100));
        EXPECT_TRUE(child.IsAlive());
        EXPECT_EQ(FailureLines([&] { child.WaitFor(1000, 0); }, ""),
                  "Invalid child process wait interval: [0] ms.");
    }
    ASSERT_FALSE(g_sentSignals.empty());
    EXPECT_EQ(g_sentSignals.front(), SIGTERM) << "the destructor ends a running child";
}

TEST(ChildProcessTest, KilledChildIsReapedAndNeverSignalledAgain) {
    ScopedKillRecorder kills;
    {
        CChildProcess child("sh", StdStreams({"-c", "kill -9 $$"}));
        const std::string killed = "Child process has been terminated by signal [9].";
        EXPECT_EQ(FailureLines([&] { child.Wait(); }, ""), killed);
        EXPECT_EQ(child.GetPid(), -1) << "its pid may already name another process";
        EXPECT_EQ(FailureLines([&] { child.Wait(); }, ""), killed);
    }
    EXPECT_TRUE(g_sentSignals.empty());
}

TEST(ChildProcessTest, IgnoredChildSignalRefusesTheWait) {
    // The setting is process-wide, so it is made in a forked copy of the test.
    EXPECT_EXIT(
        {
            ::signal(SIGCHLD, SIG_IGN);
            CChildProcess child("true", StdStreams({}));
            const pid_t pid = child.GetPid();
            const std::string failure = FailureLines([&] { child.Wait(); }, "");
            const std::string expected =
                "Cannot wait for child process(" + std::to_string(pid) +
                ") to be completed since SIGCHLD handler is configured to ignore the signal.";
            ::_exit(failure == expected ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ChildProcessTest, StartIsLoggedWithoutSecrets) {
    logging::log_capture_t log;
    const Args arguments = {"-c", "exit 0", "--user", "admin", "--password", "s3cret", "--password=t0p"};
    RunChild("sh", StdStreams(arguments));
    RunChild("sh", StdStreams(arguments).SetLogAsShellLine(true));
    RunChild("sh", StdStreams(arguments).SetLogCommand(false));
    EXPECT_EQ(log.GetText().find("s3cret"), std::string::npos);
    EXPECT_EQ(log.GetText().find("t0p"), std::string::npos);
    const auto plain = iotest::LinesWith(log, "Creating child process: sh with arguments: ");
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_TRUE(plain[0].ends_with("-c, exit 0, --user, admin, --password, ***, --password=***")) << plain[0];
    const auto shellLine = iotest::LinesWith(log, "Creating child process: sh -c ");
    ASSERT_EQ(shellLine.size(), 1u);
    EXPECT_TRUE(shellLine[0].ends_with("sh -c 'exit 0' --user admin --password '***' '--password=***'"))
        << shellLine[0];
}

TEST(ChildProcessTest, DescriptorArgumentNamesTheEndsTheChildUses) {
    const char* const echo =
        "import os, sys\n"
        "r, w = map(int, sys.argv[-1].split(':'))\n"
        "os.write(w, b'[' + sys.argv[-2].encode() + b']' + os.read(r, 5))\n";
    CChildProcess child(
        "/usr/bin/python3",
        SChildProcessParams::ForDescriptors({"-c", echo}, logging::default_section).SetFdsArgument("--fds"));
    ASSERT_TRUE(posix::WriteExact(child.GetStdio(), "hello", 5));
    EXPECT_EQ(child.Wait(), 0);
    char buf[16] = {};
    EXPECT_EQ(std::string(buf, child.GetStdio()->Read(buf, sizeof(buf))), "[--fds]hello");
}

// The "SigBlk" and "SigIgn" lines of the calling thread's status: the blocked signals are the
// thread's, the ignored ones the process's, including those its launcher left ignored (a job that a
// shell without job control starts in the background ignores SIGINT and SIGQUIT).
std::string OwnSignalLines() {
    std::istringstream status(testsupport::ReadFile("/proc/thread-self/status"));
    std::string lines;
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("SigBlk:") || line.starts_with("SigIgn:")) lines += line + "\n";
    return lines;
}

uint64_t SignalMask(const std::string& lines, const std::string& name) {
    const size_t at = lines.find(name + ":\t");
    if (at == std::string::npos) return 0;
    return std::stoull(lines.substr(at + name.size() + 2, 16), nullptr, 16);
}

TEST(ChildProcessTest, ChildSetUpFollowsTheParameters) {
    testsupport::TempDir dir;
    const std::string tool = dir.WriteFile("bin/zu-tool", "#!/bin/sh\necho tool:$ZU_VALUE\n");
    ::chmod(tool.c_str(), 0755);
    // Blocked and ignored signals of the parent, which a reset child must not keep.
    sigset_t blocked, previousMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);
    auto previousHandler = ::signal(SIGWINCH, SIG_IGN);
    // An inheritable descriptor far above the pipes.
    const int stray = ::fcntl(0, F_DUPFD, 900);
    ASSERT_GE(stray, 900);
    const mode_t current = ::umask(0);
    ::umask(current);
    char inheritedUmask[16];
    std::snprintf(inheritedUmask, sizeof(inheritedUmask), "%04o\n", static_cast<unsigned>(current));
    const std::string strayPath = "/proc/self/fd/" + std::to_string(stray);
    // A child that keeps the signal state shows exactly the test's own, which holds the two above.
    const std::string keptSignals = OwnSignalLines();
    EXPECT_NE(SignalMask(keptSignals, "SigBlk") & (uint64_t{1} << (SIGUSR2 - 1)), 0u) << keptSignals;
    EXPECT_NE(SignalMask(keptSignals, "SigIgn") & (uint64_t{1} << (SIGWINCH - 1)), 0u) << keptSignals;

    const struct {
        std::string name;
        std::string command;
        SChildProcessParams params;
        std::string out;
    } cases[] = {
        {"environment", "sh", StdStreams({"-c", "echo $ZU_VALUE"}), "v1\n"},
        {"PATH of the child", "zu-tool", StdStreams({}), "tool:v1\n"},
        {"umask", "sh", StdStreams({"-c", "umask"}).SetUmask(027), "0027\n"},
        {"no umask", "sh", StdStreams({"-c", "umask"}), inheritedUmask},
        {"signals reset", "grep", StdStreams({"-E", "^Sig(Blk|Ign)", "/proc/self/status"}),
         "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n"},
        {"signals kept", "grep",
         StdStreams({"-E", "^Sig(Blk|Ign)", "/proc/self/status"}).SetResetSignals(false), keptSignals},
        {"other descriptors closed", "sh",
         StdStreams({"-c", "test -e " + strayPath + " && echo open || echo closed"})
             .SetCloseOtherDescriptors(true),
         "closed\n"},
        {"other descriptors kept", "sh",
         StdStreams({"-c", "test -e " + strayPath + " && echo open || echo closed"}), "open\n"},
    };
    for (auto c : cases) {
        c.params.environment["ZU_VALUE"] = "v1";
        c.params.environment["PATH"] = dir / "bin" + ":/usr/bin:/bin";
        const SRun run = RunChild(c.command, c.params);
        EXPECT_EQ(run.out, c.out) << c.name << ": " << run.err;
        EXPECT_EQ(run.exitCode, 0) << c.name;
    }
    ::close(stray);
    ::signal(SIGWINCH, previousHandler);
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
}

TEST(ChildProcessTest, UserSwitchHappensInTheChild) {
    if (::geteuid() != 0) GTEST_SKIP() << "switching users needs root";
    const SRun run = Shell("id -u; id -g; echo $HOME", StdStreams({}).SetUser("nobody"));
    EXPECT_EQ(run.out, "65534\n65534\n/nonexistent\n") << run.err;
    EXPECT_EQ(
        FailureLines([&] { CChildProcess("true", StdStreams({}).SetUser("zu-no-such-user")); }, ""),
        "Success\nFailed to get uid by user name 'zu-no-such-user'. User not found or an error happened");
}

// What a child holds of the parent's descriptors: nothing the library opened, and, once switched to
// another user, nothing at all beyond its standard three (a descriptor a host opened without
// close-on-exec included): a child running as nobody must not write into root's files.
TEST(ChildProcessTest, ChildrenHoldNoneOfTheLibrarysDescriptorsAndASwitchedOneNoneAtAll) {
    testsupport::TempDir dir;
    const std::string secret = dir.WriteFile("secret", "root only\n");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    const posix::posix_file_ptr_t file = posix::posix_file_t::OpenFile4ReadWrite(util::str_t(secret));
    const int hosts = ::fcntl(file->GetFd(), F_DUPFD, 900);  // inheritable, as a host's may be
    ASSERT_GE(hosts, 900);
    const auto probe = [](int fd) {
        const std::string at = "/proc/self/fd/" + std::to_string(fd);
        return "test -e " + at + " && echo held || echo closed";
    };
    struct Case {
        const char* name;
        int fd;
        bool switched;
        const char* out;
    };
    std::vector<Case> cases = {
        {"the library's, as root", file->GetFd(), false, "closed\n"},
        {"the host's, as root", hosts, false, "held\n"},
    };
    if (::geteuid() == 0) {
        cases.push_back({"the library's, switched", file->GetFd(), true, "closed\n"});
        cases.push_back({"the host's, switched", hosts, true, "closed\n"});
    }
    for (const Case& c : cases) {
        SChildProcessParams params = StdStreams({});
        if (c.switched) params.SetUser("nobody");
        const SRun run = Shell(probe(c.fd), params);
        EXPECT_EQ(run.out, c.out) << c.name << ": " << run.err;
    }
    // The switched child keeps its standard three: it still reads and writes them.
    if (::geteuid() == 0) {
        const SRun run = Shell("ls /proc/self/fd | sort -n | tr '\\n' ' '", StdStreams({}).SetUser("nobody"));
        EXPECT_EQ(run.out, "0 1 2 3 ") << "the three and ls's own listing: " << run.err;
    }
    ::close(hosts);
}

// A child switched to another user leads a session of its own, without the agent's controlling
// terminal (whose input it could otherwise push with TIOCSTI) and outside its process group; root's
// own children stay in the agent's session.
TEST(ChildProcessTest, ASwitchedChildHasASessionOfItsOwn) {
    // The session and the controlling terminal of the shell itself ($$): fields 6 and 7 of its stat.
    const char* const script = "set -- $(cut -d' ' -f6,7 /proc/$$/stat); echo $$ $1 $2";
    struct Case {
        const char* name;
        bool switched;
    };
    std::vector<Case> cases = {{"root's", false}};
    if (::geteuid() == 0) cases.push_back({"switched", true});
    for (const Case& c : cases) {
        SChildProcessParams params = StdStreams({});
        if (c.switched) params.SetUser("nobody");
        const SRun run = Shell(script, params);
        std::istringstream fields(run.out);
        long pid = -1, session = -1, terminal = -1;
        fields >> pid >> session >> terminal;
        ASSERT_GT(pid, 0) << c.name << ": " << run.out << run.err;
        if (c.switched) {
            EXPECT_EQ(session, pid) << c.name;
            EXPECT_EQ(terminal, 0) << c.name;
        } else {
            EXPECT_EQ(session, static_cast<long>(::getsid(0))) << c.name;
        }
    }
}

// A switched child without pipes on its standard three gets /dev/null there, never the agent's
// own (a daemon's standard error may be a root-only file); root's child keeps the agent's.
TEST(ChildProcessTest, ASwitchedChildWithoutAttachedStreamsHasDevNullAsItsStandardThree) {
    const char* const listing =
        "import os, sys\n"
        "w = int(sys.argv[-1].split(':')[1])\n"
        "os.write(w, ' '.join(os.readlink('/proc/self/fd/%d' % n) for n in range(3)).encode())\n";
    std::string own;
    for (int fd = 0; fd < 3; ++fd) {
        std::error_code error;
        own += (fd ? " " : "") +
               std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string();
    }
    struct Case {
        const char* name;
        bool switched;
        std::string standardThree;
    };
    std::vector<Case> cases = {{"root's", false, own}};
    if (::geteuid() == 0) cases.push_back({"switched", true, "/dev/null /dev/null /dev/null"});
    for (const Case& c : cases) {
        SChildProcessParams params =
            SChildProcessParams::ForDescriptors({"-c", listing}, logging::default_section)
                .SetFdsArgument("--fds");
        if (c.switched) params.SetUser("nobody");
        CChildProcess child("/usr/bin/python3", params);
        EXPECT_EQ(child.Wait(), 0) << c.name;
        char buf[4096] = {};
        EXPECT_EQ(std::string(buf, child.GetStdio()->Read(buf, sizeof(buf))), c.standardThree) << c.name;
    }
}

// Where close_range is refused, the descriptors a child closes are those the kernel lists, so that
// one above a soft RLIMIT_NOFILE lowered after it was opened is closed too; those outside the range
// stay.
TEST(ChildProcessTest, TheFallbackOfCloseRangeClosesWhatLiesAboveALoweredSoftLimit) {
    const pid_t pid = ::fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
        const int inside = ::fcntl(0, F_DUPFD, 500);
        const int outside = ::fcntl(0, F_DUPFD, 700);
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = 64;
        if (inside != 500 || outside < 700 || ::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(9);
        posix::CloseRangeByListing(3, 600);
        const bool insideOpen = ::fcntl(inside, F_GETFD) != -1;
        const bool outsideOpen = ::fcntl(outside, F_GETFD) != -1;
        const bool standardOpen = ::fcntl(2, F_GETFD) != -1;
        ::_exit((insideOpen ? 1 : 0) | (outsideOpen ? 0 : 2) | (standardOpen ? 0 : 4));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the one inside kept, 2: the one outside closed, 4: the "
                                         "standard ones closed, 9: no set-up";
}

// The environment of a test process for one scope: the variables set, the rest as it was.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const std::vector<std::pair<std::string, std::string>>& variables) {
        for (const auto& [name, value] : variables) {
            const char* old = ::getenv(name.c_str());
            m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : m_saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// A program is never found through a folder the agent inherited in its PATH, as root, nor in the
// folder it stands in (an empty entry); the caller's own PATH still counts.
TEST(ChildProcessTest, RootsChildrenFindProgramsInTheSystemsFolders) {
    testsupport::TempDir dir;
    for (const char* where : {"bin/zu-planted", "cwd/zu-planted"}) {
        const std::string tool = dir.WriteFile(where, "#!/bin/sh\necho planted\n");
        ::chmod(tool.c_str(), 0755);
    }
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof(here)), nullptr);
    ASSERT_EQ(::chdir((dir / "cwd").c_str()), 0);
    {
        const ScopedEnvironment environment({{"PATH", ":" + (dir / "bin") + ":/usr/bin:/bin"}});
        if (::geteuid() == 0) {
            const SRun run = RunChild("zu-planted", StdStreams({}));
            EXPECT_EQ(run.out, "") << run.err;
            EXPECT_NE(run.exitCode, 0);
            EXPECT_EQ(Shell("echo $PATH").out, std::string(posix::kSystemPath) + "\n");
        } else {
            // Not root: the inherited PATH counts, but never its empty entry (the current folder).
            const std::string tool = dir / "bin/zu-planted";
            ::unlink(tool.c_str());
            const SRun run = RunChild("zu-planted", StdStreams({}));
            EXPECT_EQ(run.out, "") << run.err;
        }
    }
    SChildProcessParams own = StdStreams({});
    own.environment["PATH"] = dir / "cwd";
    EXPECT_EQ(RunChild("zu-planted", own).out, "planted\n");
    ASSERT_EQ(::chdir(here), 0);
}

// A child switched to another user gets a clean environment: nothing of the agent's but the locale,
// the time zone and the terminal, the system's PATH, and that user's HOME, USER and LOGNAME.
TEST(ChildProcessTest, AChildOfAnotherUserGetsACleanEnvironment) {
    if (::geteuid() != 0) GTEST_SKIP() << "switching users needs root";
    const ScopedEnvironment environment(
        {{"ZU_SECRET", "s3cr3t"}, {"LD_LIBRARY_PATH", "/tmp/zu-libs"}, {"LANG", "C.UTF-8"}, {"TZ", "UTC"}});
    SChildProcessParams params = StdStreams({"-c", "env | sort"});
    params.environment["ZU_GIVEN"] = "given";
    const SRun run = RunChild("sh", params.SetUser("nobody"));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.find("ZU_SECRET"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("LD_LIBRARY_PATH"), std::string::npos) << run.out;
    for (const std::string& line :
         {std::string("LANG=C.UTF-8"), std::string("TZ=UTC"), std::string("ZU_GIVEN=given"),
          std::string("USER=nobody"), std::string("LOGNAME=nobody"), std::string("HOME=/nonexistent"),
          "PATH=" + std::string(posix::kSystemPath)})
        EXPECT_NE(run.out.find(line + "\n"), std::string::npos) << line << "\n" << run.out;
}

TEST(ChildProcessTest, ChildrenNeverHoldEachOthersPipes) {
    auto check = [](CChildProcess& first, CChildProcess& second) {
        const auto firstEnds =
            PipesOfDescriptors({first.GetStdoutPipe()->GetReadFd(), first.GetStdinPipe()->GetWriteFd(),
                                first.GetStderrPipe()->GetReadFd()});
        ASSERT_EQ(firstEnds.size(), 3u);
        for (const std::string& pipe : PipesOf(second.GetPid(), "cat"))
            EXPECT_EQ(firstEnds.count(pipe), 0u) << pipe;
    };
    // One after the other: the first child's pipes exist while the second starts.
    {
        CChildProcess first("cat", StdStreams({}));
        CChildProcess second("cat", StdStreams({}));
        check(first, second);
        // The first child's input ends when its own holder closes it: nobody else holds it.
        first.GetStdinPipe()->CloseWrite();
        EXPECT_EQ(first.Wait(), 0);
    }
    // Started by two threads at once.
    for (int round = 0; round < 20; ++round) {
        auto other = std::async(std::launch::async,
                                [] { return std::make_unique<CChildProcess>("cat", StdStreams({})); });
        CChildProcess mine("cat", StdStreams({}));
        auto theirs = other.get();
        check(mine, *theirs);
        check(*theirs, mine);
    }
}

}  // namespace
