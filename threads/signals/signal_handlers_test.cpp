#include "threads/signals/signal_handlers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "logging/log.h"
#include "logging/log_capture.h"
#include "logging/receiver/log_file.h"
#include "tests/support/failure_of.h"
#include "tests/support/python_oracle.h"
#include "tests/support/temp_dir.h"
#include "threads/events/shutdown_event.h"
#include "threads/signals/crash_handler.h"
#include "threads/signals/signal_log_settings.h"
#include "threads/signals/signal_log_writer.h"
#include "threads/synch/trigger_sink.h"
#include "threads/testing/await.h"
#include "threads/testing/long_waits.h"

// Every test that installs handlers or receives a signal does so in a forked child: the test
// runner's own process keeps its handlers. The child reports through its exit status and the
// files the parent reads afterwards; it never touches the test framework.

namespace {

using testsupport::SplitLines;

// The index of the first line at or after `from` that contains `part`, or -1.
int FindLine(const std::vector<std::string>& lines, const std::string& part, int from = 0) {
    for (int i = std::max(from, 0); i < static_cast<int>(lines.size()); ++i)
        if (lines[i].find(part) != std::string::npos) return i;
    return -1;
}

// Appends the process log's blocks to a file, beside the signal log lines written to the same
// file, so that both appear in the order in which they were written.
class append_file_log_t : public logging::receiver::log_file_t {
public:
    explicit append_file_log_t(std::string path)
        : m_path(std::move(path)),
          m_fd(::open(m_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0664)) {}
    ~append_file_log_t() override { ::close(m_fd); }
    void Write(const std::string& block) override {
        if (::write(m_fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
            throw std::runtime_error("append_file_log_t: write");
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_written += block;
        m_changed.notify_all();
    }
    // Returns once a written block holds the text (the child's alarm ends a wait that never ends).
    void AwaitText(const std::string& text) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_written.find(text) != std::string::npos; });
    }
    const std::string& GetPath() const override { return m_path; }
    const std::string& GetEol() const override { return m_eol; }
    std::uint64_t GetSize() override { return 0; }  // never rotated
    void Compress(const boost::shared_ptr<util::zip_writer_t>&) override {}

private:
    const std::string m_path;
    const std::string m_eol = "\n";
    const int m_fd;
    std::mutex m_mutex;  // guards m_written
    std::condition_variable m_changed;
    std::string m_written;
};

// A forked child: its standard output goes to a file, it tells the parent when it is ready, and an
// alarm ends it should a signal never arrive (it then fails by SIGALRM instead of hanging).
class child_t {
public:
    child_t(const testsupport::TempDir& dir, const std::function<int(child_t&)>& body)
        : m_log(dir / "signal.log"), m_stdout(dir / "stdout.txt") {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            m_readyFd = ready[1];
            ::alarm(60);
            const int out = ::open(m_stdout.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, STDOUT_FILENO);
            posix::SetSignalLogPath(m_log);
            m_receiver = boost::make_shared<append_file_log_t>(m_log);
            logging::log_t::Instance()->SetReceiver(m_receiver);
            ::_exit(body(*this));
        }
        ::close(ready[1]);
        char byte = 0;
        m_ready = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }

    // In the child: tells the parent that the signal may come now.
    void Ready() const {
        if (::write(m_readyFd, "r", 1) != 1) ::_exit(90);
    }
    // In the child: waits until the log receiver has written the text.
    void AwaitLogText(const std::string& text) const { m_receiver->AwaitText(text); }

    // In the parent.
    bool IsReady() const { return m_ready; }
    pid_t Pid() const { return m_pid; }
    int Wait() {
        int status = 0;
        while (::waitpid(m_pid, &status, 0) == -1 && errno == EINTR) {
        }
        return status;
    }
    std::string ReadLog() const { return ReadAll(m_log); }
    std::string ReadStdout() const { return ReadAll(m_stdout); }

private:
    static std::string ReadAll(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd == -1) return {};
        std::string text;
        char buffer[4096];
        for (ssize_t got; (got = ::read(fd, buffer, sizeof(buffer))) > 0;)
            text.append(buffer, static_cast<std::size_t>(got));
        ::close(fd);
        return text;
    }

    std::string m_log;
    std::string m_stdout;
    pid_t m_pid = -1;
    int m_readyFd = -1;
    boost::shared_ptr<append_file_log_t> m_receiver;  // in the child only
    bool m_ready = false;
};

// In the child: waits until the port is failed, watching the application event's descriptor.
bool AwaitApplicationShutdown(const synch::completion_port_t& port) {
    std::vector<int> fds;
    posix::GetApplicationShutdownEvent().GetWaitableEvent()->AppendPollFds(fds);
    pollfd p{fds.at(0), POLLIN, 0};
    while (!port.IsFailed())
        ::poll(&p, 1, -1);
    return port.GetErrorMessage() == "Application is shutting down.";
}

int ExitCode(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int TermSignal(int status) {
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

TEST(SignalHandlers, CtrlCFromAShellIsLoggedWithItsSenderAndShutsTheApplicationDown) {
    const testsupport::TempDir dir("ctrlc");
    child_t child(dir, [](child_t& self) {
        const auto port = boost::make_shared<synch::completion_port_t>();
        posix::GetApplicationShutdownEvent().Subscribe(port);
        posix::InstallSignalHandlers(false, false, true);
        self.Ready();
        if (!AwaitApplicationShutdown(*port)) return 2;
        posix::StopCtrlCThread();
        return 0;
    });
    ASSERT_TRUE(child.IsReady());

    // The shell tells its pid, sends the signal with its builtin kill and waits on its input, so
    // that its command line can be read while the child handles the signal.
    const std::string script = "echo $$; kill -INT \"$1\"; read line";
    const std::string childPid = std::to_string(child.Pid());
    int toShell[2];
    int fromShell[2];
    ASSERT_EQ(::pipe2(toShell, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(fromShell, O_CLOEXEC), 0);
    const pid_t shell = ::fork();
    if (shell == 0) {
        ::dup2(toShell[0], STDIN_FILENO);
        ::dup2(fromShell[1], STDOUT_FILENO);
        ::execl("/bin/sh", "sh", "-c", script.c_str(), "sh", childPid.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(toShell[0]);
    ::close(fromShell[1]);
    std::string shellPid;
    for (char c; ::read(fromShell[0], &c, 1) == 1 && c != '\n';)
        shellPid += c;
    ::close(fromShell[0]);

    const int status = child.Wait();
    ::close(toShell[1]);  // the shell's read ends, and so does the shell
    int shellStatus = 0;
    ::waitpid(shell, &shellStatus, 0);
    EXPECT_EQ(ExitCode(status), 0) << child.ReadLog();
    EXPECT_EQ(shellPid, std::to_string(shell));

    const std::vector<std::string> lines = SplitLines(child.ReadLog());
    const int sender = FindLine(lines, "SIGINT. Received signal [2] from uid [" + std::to_string(::getuid()) +
                                           "], PID [" + shellPid + "], code [0]");
    const int commandLine =
        FindLine(lines, "SIGINT. Commandline of the process, that sent the signal: ", sender);
    const int processing = FindLine(lines, "Processing CtrlC signal.", commandLine);
    ASSERT_GE(sender, 0) << child.ReadLog();
    ASSERT_EQ(commandLine, sender + 1) << child.ReadLog();
    EXPECT_GT(processing, commandLine) << child.ReadLog();
    const std::string arguments = "sh -c " + script + " sh " + childPid + " ";
    EXPECT_TRUE(lines[commandLine].ends_with(": " + arguments)) << lines[commandLine];
    EXPECT_EQ(child.ReadStdout(), "POSIX: Received CTRL-C signal.\n");
}

// The handler table, with and without SIGTERM and SIGHUP meaning shutdown; SIGINT and SIGUSR1
// are blocked in the installing thread. The child answers with the number of the first signal
// that is wrong (0: none).
TEST(SignalHandlers, InstallationPutsTheTableInPlace) {
    using handler_t = void (*)(int, siginfo_t*, void*);
    for (const bool meansShutdown : {false, true}) {
        SCOPED_TRACE(meansShutdown);
        const testsupport::TempDir dir("table");
        child_t child(dir, [meansShutdown](child_t& self) {
            self.Ready();
            posix::InstallSignalHandlers(meansShutdown, meansShutdown, true);
            const handler_t onRequest =
                meansShutdown ? &posix::ShutdownSignalHandler : &posix::DefaultActionSignalHandler;
            const std::pair<int, handler_t> table[] = {
                {SIGHUP, onRequest},
                {SIGINT, &posix::CPosixCtrlCExecThread::SignalHandler},
                {SIGQUIT, &posix::DefaultActionSignalHandler},
                {SIGILL, &posix::CrashSignalHandler},
                {SIGABRT, &posix::AbortSignalHandler},
                {SIGFPE, &posix::DefaultActionSignalHandler},
                {SIGUSR1, &posix::StopSignalHandler},
                {SIGSEGV, &posix::CrashSignalHandler},
                {SIGPIPE, &posix::PipeSignalHandler},
                {SIGTERM, onRequest},
                {SIGXCPU, &posix::DefaultActionSignalHandler},
                {SIGXFSZ, &posix::ExitSignalHandler},
            };
            for (const auto& [signal, handler] : table) {
                struct sigaction action {};
                if (sigaction(signal, nullptr, &action) != 0 || (action.sa_flags & SA_SIGINFO) == 0 ||
                    action.sa_sigaction != handler)
                    return signal;
            }
            sigset_t mask;
            pthread_sigmask(SIG_SETMASK, nullptr, &mask);
            if (sigismember(&mask, SIGINT) != 1) return SIGINT + 100;
            if (sigismember(&mask, SIGUSR1) != 1) return SIGUSR1 + 100;
            if (!posix::GetSignalLogSettings().GetFollowLinks()) return 200;
            posix::StopCtrlCThread();
            return 0;
        });
        ASSERT_TRUE(child.IsReady());
        EXPECT_EQ(ExitCode(child.Wait()), 0);
    }
}

// Installing again stops the first thread; the interrupt reaches the second one only.
TEST(SignalHandlers, InstallingAgainReplacesTheThread) {
    const testsupport::TempDir dir("reinstall");
    child_t child(dir, [](child_t& self) {
        const auto port = boost::make_shared<synch::completion_port_t>();
        posix::GetApplicationShutdownEvent().Subscribe(port);
        posix::InstallSignalHandlers(false, false, false);
        posix::InstallSignalHandlers(false, false, true);
        self.Ready();
        if (!AwaitApplicationShutdown(*port)) return 2;
        posix::StopCtrlCThread();
        return 0;
    });
    ASSERT_TRUE(child.IsReady());
    ASSERT_EQ(::kill(child.Pid(), SIGINT), 0);
    EXPECT_EQ(ExitCode(child.Wait()), 0) << child.ReadLog();
    const std::vector<std::string> lines = SplitLines(child.ReadLog());
    const int stopped = FindLine(lines, "sig      | Ctrl-C thread stopped.");
    const int processing = FindLine(lines, "sig      | Processing CtrlC signal.");
    EXPECT_GE(stopped, 0) << child.ReadLog();
    EXPECT_GT(processing, stopped) << child.ReadLog();
    EXPECT_EQ(FindLine(lines, "Processing CtrlC signal.", processing + 1), -1) << child.ReadLog();
    // The second thread may still be ending when the child stops it after the shutdown.
    const int stoppedAgain = FindLine(lines, "Ctrl-C thread stopped.", stopped + 1);
    EXPECT_TRUE(stoppedAgain == -1 || stoppedAgain > processing) << child.ReadLog();
}

// A handler that cannot be installed is logged and nothing is thrown (SIGKILL takes none).
TEST(SignalHandlers, AHandlerTheSystemRefusesIsLogged) {
    const logging::log_capture_t capture;
    EXPECT_NO_THROW(posix::SetSignalHandler(SIGKILL, &posix::DefaultActionSignalHandler));
    EXPECT_NE(capture.GetText().find("ERR |Cannot set custom signal handler for signal [9] errno [" +
                                     std::to_string(EINVAL) + "]"),
              std::string::npos)
        << capture.GetText();
}

// SIGUSR1 wakes the thread as a stop: it ends without running its handler, so the application
// is not shut down.
TEST(SignalHandlers, StopSignalEndsTheThreadWithoutItsHandler) {
    const testsupport::TempDir dir("stop_signal");
    child_t child(dir, [](child_t& self) {
        posix::InstallSignalHandlers(false, false, true);
        self.Ready();
        self.AwaitLogText("CtrlC thread received stop signal. Exiting.");
        posix::StopCtrlCThread();
        return posix::GetApplicationShutdownEvent().IsSignalled() ? 2 : 0;
    });
    ASSERT_TRUE(child.IsReady());
    ASSERT_EQ(::kill(child.Pid(), SIGUSR1), 0);
    EXPECT_EQ(ExitCode(child.Wait()), 0) << child.ReadLog();
    const std::string log = child.ReadLog();
    EXPECT_EQ(log.find("Processing CtrlC signal."), std::string::npos) << log;
    EXPECT_EQ(log.find("Received signal"), std::string::npos) << "no sender lines for SIGUSR1\n" << log;
}

// The application's shutdown reaction, told on the Ctrl-C thread, stops the signal handling: alone,
// or while another thread stops it and waits for the Ctrl-C thread to end. Both calls return. The
// other thread's wait is bounded, so that a reaction kept waiting for it fails the case.
TEST(SignalHandlers, TheShutdownReactionMayStopTheSignalHandling) {
    constexpr int32_t kStopWaitMs = 1814400000;
    for (const bool anotherStopsMeanwhile : {false, true}) {
        SCOPED_TRACE(anotherStopsMeanwhile ? "another thread stops it meanwhile" : "alone");
        const testsupport::TempDir dir("shutdown_reaction");
        child_t child(dir, [anotherStopsMeanwhile](child_t& self) {
            threads_testing::CScopedLongWaits waits;
            waits.Map(kStopWaitMs, 5000);
            const auto port = boost::make_shared<synch::completion_port_t>();
            std::thread other;
            std::string otherOutcome = testsupport::kNoFailure;
            std::string ownOutcome;
            std::atomic<bool> reacted{false};
            port->AddFailedSink(synch::MakeTriggerSink(port, [&] {
                if (anotherStopsMeanwhile) {
                    other = std::thread(
                        [&] { otherOutcome = testsupport::FailureOf([] { posix::StopCtrlCThread(); }); });
                    // The other thread now waits for the Ctrl-C thread, which runs this reaction.
                    threads_testing::Await([&] { return waits.CountOf(kStopWaitMs) != 0; });
                }
                ownOutcome = testsupport::FailureOf([] { posix::StopCtrlCThread(); });
                reacted = true;
            }));
            posix::GetApplicationShutdownEvent().Subscribe(port);
            posix::InstallSignalHandlers(false, false, true);
            self.Ready();
            if (!AwaitApplicationShutdown(*port)) return 2;
            if (!threads_testing::AwaitFlag(reacted)) {
                if (other.joinable()) other.detach();
                return 3;
            }
            if (other.joinable()) other.join();
            if (ownOutcome != testsupport::kNoFailure) return 4;
            if (otherOutcome != testsupport::kNoFailure) return 5;
            return 0;
        });
        ASSERT_TRUE(child.IsReady());
        ASSERT_EQ(::kill(child.Pid(), SIGINT), 0);
        EXPECT_EQ(ExitCode(child.Wait()), 0) << child.ReadLog();
    }
}

// SIGINT reaches no thread when none was installed or it was stopped.
TEST(SignalHandlers, InterruptWithoutAThreadIsOnlyLogged) {
    struct row_t {
        const char* name;
        bool installThenStop;
    };
    for (const row_t row : {row_t{"never installed", false}, row_t{"stopped", true}}) {
        SCOPED_TRACE(row.name);
        const testsupport::TempDir dir("no_thread");
        child_t child(dir, [&row](child_t& self) {
            if (row.installThenStop) {
                posix::InstallSignalHandlers(false, false, true);
                posix::StopCtrlCThread();
            } else {
                posix::SetSignalHandler(SIGINT, &posix::CPosixCtrlCExecThread::SignalHandler);
            }
            sigset_t blocked;
            sigemptyset(&blocked);
            sigaddset(&blocked, SIGINT);
            pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
            self.Ready();
            sigset_t none;
            sigemptyset(&none);
            sigsuspend(&none);  // returns once the handler has run
            return 0;
        });
        ASSERT_TRUE(child.IsReady());
        ASSERT_EQ(::kill(child.Pid(), SIGINT), 0);
        EXPECT_EQ(ExitCode(child.Wait()), 0);
        const std::vector<std::string> lines = SplitLines(child.ReadLog());
        const int sender =
            FindLine(lines, "SIGINT. Received signal [2] from uid [" + std::to_string(::getuid()) +
                                "], PID [" + std::to_string(::getpid()) + "], code [0]");
        EXPECT_GE(sender, 0) << child.ReadLog();
        EXPECT_GT(FindLine(lines, "SIGINT. Posix Ctrl-C thread is not initialized or stopped.", sender),
                  sender)
            << child.ReadLog();
        EXPECT_EQ(child.ReadStdout(), "POSIX: Received CTRL-C signal.\n");
    }
}

// SIGTERM ends the process by its default action unless it is to mean shutdown; then the
// application is shut down and the process goes on.
TEST(SignalHandlers, TerminationSignalEndsTheProcessOrShutsTheApplicationDown) {
    for (const bool meansShutdown : {false, true}) {
        SCOPED_TRACE(meansShutdown);
        const testsupport::TempDir dir("sigterm");
        child_t child(dir, [meansShutdown](child_t& self) {
            const auto port = boost::make_shared<synch::completion_port_t>();
            posix::GetApplicationShutdownEvent().Subscribe(port);
            posix::InstallSignalHandlers(meansShutdown, false, true);
            self.Ready();
            if (!AwaitApplicationShutdown(*port)) return 2;
            posix::StopCtrlCThread();
            return 0;
        });
        ASSERT_TRUE(child.IsReady());
        ASSERT_EQ(::kill(child.Pid(), SIGTERM), 0);
        const int status = child.Wait();
        if (meansShutdown) {
            EXPECT_EQ(ExitCode(status), 0) << child.ReadLog();
            EXPECT_NE(child.ReadLog().find("Processing CtrlC signal."), std::string::npos);
        } else {
            EXPECT_EQ(TermSignal(status), SIGTERM) << status;
        }
        EXPECT_NE(child.ReadLog().find("SIGTERM. Received signal [15] from uid ["), std::string::npos)
            << child.ReadLog();
    }
}

TEST(SignalHandlers, FileSizeSignalExitsWithStatusOne) {
    const testsupport::TempDir dir("sigxfsz");
    child_t child(dir, [](child_t& self) {
        posix::InstallSignalHandlers(false, false, true);
        self.Ready();
        for (;;)
            ::pause();
        return 2;
    });
    ASSERT_TRUE(child.IsReady());
    ASSERT_EQ(::kill(child.Pid(), SIGXFSZ), 0);
    EXPECT_EQ(ExitCode(child.Wait()), 1);
    EXPECT_NE(child.ReadLog().find("SIGXFSZ. Received signal [25] from uid ["), std::string::npos)
        << child.ReadLog();
}

// A write to a pipe without a reader: the handler logs the sender and the write reports EPIPE.
TEST(SignalHandlers, BrokenPipeLeavesTheProcessRunning) {
    const testsupport::TempDir dir("sigpipe");
    child_t child(dir, [](child_t& self) {
        posix::InstallSignalHandlers(false, false, true);
        self.Ready();
        int fds[2];
        if (::pipe(fds) != 0) return 2;
        ::close(fds[0]);
        const ssize_t written = ::write(fds[1], "x", 1);
        return written == -1 && errno == EPIPE ? 0 : 3;
    });
    ASSERT_TRUE(child.IsReady());
    EXPECT_EQ(ExitCode(child.Wait()), 0) << child.ReadLog();
    EXPECT_NE(child.ReadLog().find("SIGPIPE. Received signal [13] from uid ["), std::string::npos)
        << child.ReadLog();
}

TEST(SignalHandlers, AbortWritesTheStackAndEndsByTheSignal) {
    const testsupport::TempDir dir("sigabrt");
    child_t child(dir, [](child_t& self) {
        posix::InstallSignalHandlers(false, false, true);
        self.Ready();
        std::abort();
        return 2;
    });
    ASSERT_TRUE(child.IsReady());
    EXPECT_EQ(TermSignal(child.Wait()), SIGABRT);
    const std::vector<std::string> lines = SplitLines(child.ReadLog());
    const int sender = FindLine(lines, "SIGABRT. Received signal [6] from uid [");
    const int backtrace = FindLine(lines, "ERR|SIGABRT.  Backtrace:", sender);
    EXPECT_GE(sender, 0) << child.ReadLog();
    EXPECT_GT(backtrace, sender) << child.ReadLog();
    EXPECT_GT(FindLine(lines, "ERR|SIGABRT.  End of stack trace.", backtrace), backtrace) << child.ReadLog();
}

// The one line that `write` puts into a fresh signal log.
std::string OnlyLine(int signal, const std::function<void(posix::CSignalLogWriter&)>& write) {
    const testsupport::TempDir dir("one_line");
    const std::string path = dir / "signal.log";
    {
        posix::CSignalLogWriter writer(path.c_str(), true, signal);
        write(writer);
    }
    const std::vector<std::string> lines = SplitLines(testsupport::ReadFile(path));
    EXPECT_EQ(lines.size(), 1u) << testsupport::ReadFile(path);
    return lines.empty() ? std::string() : lines[0];
}

// A sender that is gone by the time its command line is read.
TEST(SignalHandlers, CommandLineOfAReapedSender) {
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    int status = 0;
    ASSERT_EQ(::waitpid(gone, &status, 0), gone);
    const std::string line = OnlyLine(
        SIGINT, [gone](posix::CSignalLogWriter& writer) { posix::LogSenderCommandLine(gone, writer); });
    EXPECT_TRUE(line.ends_with(" sig  | SIGINT. cmdline of the process, that sent the signal doesn't exist"))
        << line;
}

// The sender line takes every number from the signal information, the user id unsigned.
TEST(SignalHandlers, SenderLineFields) {
    siginfo_t info{};
    info.si_signo = SIGHUP;
    info.si_uid = 4294967294u;
    info.si_pid = 0;
    info.si_code = -6;
    const std::string line = OnlyLine(
        SIGHUP, [&info](posix::CSignalLogWriter& writer) { posix::LogSignalSender(SIGHUP, info, writer); });
    EXPECT_TRUE(
        line.ends_with(" sig  | SIGHUP. Received signal [1] from uid [4294967294], PID [0], code [-6]"))
        << line;
}

}  // namespace
