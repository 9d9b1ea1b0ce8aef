#include "posix/processes/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/algorithm/string/join.hpp>
#include <boost/make_shared.hpp>
#include <cerrno>
#include <exception>
#include <vector>

#include "core/exc/errno_exc.h"
#include "core/exc/runtime_exc.h"
#include "core/exc/time_is_out_exc.h"
#include "core/format/format_message.h"
#include "core/util/errno_keeper.h"
#include "core/util/scoped_fd.h"
#include "io/devices/close_device.h"
#include "logging/log_section_interface.h"
#include "posix/processes/child_setup.h"
#include "posix/processes/pipe_io_dev.h"
#include "posix/processes/shell_text.h"
#include "posix/system/user_switch.h"
#include "threads/synch/timing.h"

extern char** environ;

namespace posix {
namespace {

std::atomic<kill_function_t> g_kill{nullptr};

int SendSignal(pid_t pid, int signal) {
    const kill_function_t function = g_kill.load();
    return function ? function(pid, signal) : ::kill(pid, signal);
}

// A child that ignores SIGTERM gets this long to end before SIGKILL, in steps of kPollStepMs.
constexpr int kTerminateGraceMs = 5000;
constexpr int kPollStepMs = 20;

// Everything the child needs, prepared by the parent: the child only reads it.
struct SChildPlan {
    const char* command = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* const* candidates = nullptr;  // full paths to try in order
    size_t candidateCount = 0;
    int outRead = -1, outWrite = -1, inRead = -1, inWrite = -1, errRead = -1, errWrite = -1;
    bool attach = true;
    bool closeOthers = false;
    bool resetSignals = true;
    const lin::SUserIdentity* user = nullptr;
    int nullFd = -1;  // /dev/null, for the standard three of a switched child without pipes on them
    bool hasUmask = false;
    mode_t umask = 0;
};

// Builds a report in a fixed buffer and writes it with write(2): no allocation, no locks.
class CChildReport {
public:
    void Add(const char* text) {
        while (*text && m_used < sizeof(m_buf))
            m_buf[m_used++] = *text++;
    }
    void AddNumber(int value) {
        char digits[16];
        int count = 0;
        unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
        do {
            digits[count++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (value < 0) Add("-");
        while (count > 0) {
            const char one[2] = {digits[--count], '\0'};
            Add(one);
        }
    }
    void AddErrnoText(int error) {
        const char* text = ::strerrordesc_np(error);
        if (text) {
            Add(text);
        } else {
            Add("POSIX error: ");
            AddNumber(error);
        }
    }
    void WriteTo(int fd) const {
        size_t done = 0;
        while (done < m_used) {
            const ssize_t put = ::write(fd, m_buf + done, m_used - done);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return;
            done += static_cast<size_t>(put);
        }
    }

private:
    char m_buf[4096];
    size_t m_used = 0;
};

// The text of a failed set-up step: the system's text and the message, as an errno failure shows.
[[noreturn]] void FailSetup(int reportFd, int error, const char* message, int number = -1,
                            const char* trace = nullptr) {
    CChildReport report;
    report.AddErrnoText(error);
    report.Add("\n");
    report.Add(message);
    if (number >= 0) {
        report.AddNumber(number);
        report.Add(".");
    }
    if (trace) {
        report.Add("\n--tr:");
        report.Add(trace);
    }
    report.Add("\n");
    report.WriteTo(reportFd);
    ::_exit(1);
}

// Moves a descriptor above the standard ones, so that attaching one pipe cannot overwrite another.
int AboveStandard(int fd) {
    return fd >= 0 && fd <= 2 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 3) : fd;
}

void Attach(int fd, int target, int reportFd, const char* failure) {
    if (::dup2(fd, target) == -1) FailSetup(reportFd, errno, failure);
}

void CloseIfNotStandard(int fd) {
    if (fd > 2) ::close(fd);
}

[[noreturn]] void RunChild(SChildPlan plan) noexcept {
    int reportFd = plan.errWrite;
    if (plan.closeOthers) CloseDescriptorsExcept({plan.inRead, plan.outWrite, plan.errWrite, plan.nullFd});
    if (plan.attach) {
        plan.outWrite = AboveStandard(plan.outWrite);
        plan.errWrite = AboveStandard(plan.errWrite);
        plan.inRead = AboveStandard(plan.inRead);
        reportFd = plan.errWrite;
        Attach(plan.outWrite, STDOUT_FILENO, reportFd, "Failed to attach pipe to std out.");
        Attach(plan.errWrite, STDERR_FILENO, reportFd, "Failed to attach pipe to std err.");
        reportFd = STDERR_FILENO;
        Attach(plan.inRead, STDIN_FILENO, reportFd, "Failed to attach pipe to std in.");
        for (int fd : {plan.outRead, plan.outWrite, plan.inRead, plan.inWrite, plan.errRead, plan.errWrite})
            CloseIfNotStandard(fd);
    } else {
        CloseIfNotStandard(plan.outRead);
        CloseIfNotStandard(plan.inWrite);
        // The two ends named on the command line must survive exec; the error pipe closes there.
        ::fcntl(plan.inRead, F_SETFD, 0);
        ::fcntl(plan.outWrite, F_SETFD, 0);
        // The agent's own standard three (a daemon's may be a root-only file) are not another
        // user's to write or read: they get /dev/null, except where a pipe named on the command
        // line already sits.
        if (plan.nullFd >= 0) {
            const char* const failures[] = {"Failed to attach /dev/null to std in.",
                                            "Failed to attach /dev/null to std out.",
                                            "Failed to attach /dev/null to std err."};
            for (int target = STDIN_FILENO; target <= STDERR_FILENO; ++target)
                if (target != plan.inRead && target != plan.outWrite && target != plan.errWrite)
                    Attach(plan.nullFd, target, reportFd, failures[target]);
            CloseIfNotStandard(plan.nullFd);
        }
    }
    if (plan.user) {
        // A session of its own, as su and runuser give: left in the agent's, the child could
        // reach the agent's controlling terminal (TIOCSTI pushes input into root's shell) and
        // signal its process group.
        if (::setsid() == -1) FailSetup(reportFd, errno, "Failed to start a new session for the child.");
        const lin::SUserSwitchResult result = lin::ApplyUser(*plan.user);
        if (result.failedStep != lin::EUserSwitchStep::kNone)
            FailSetup(reportFd, result.error, lin::GetUserSwitchStepText(result.failedStep));
    }
    if (plan.hasUmask) ::umask(plan.umask);
    if (plan.resetSignals) {
        int failedSignal = 0;
        if (const int error = ResetSignalHandlersNoThrow(failedSignal); error != 0) {
            if (failedSignal > 0)
                FailSetup(reportFd, error, "Failed to set default handler for signal: ", failedSignal,
                          "Failed to clear signal handlers.");
            FailSetup(reportFd, error, "Failed to clear sigprocmask.", -1,
                      "Failed to clear signal handlers.");
        }
    }
    // execvp's search, over paths prepared before fork: a path that exists but may not be run is
    // remembered, so that it wins over later "not found" answers.
    int error = ENOENT;
    bool denied = false;
    for (size_t i = 0; i < plan.candidateCount; ++i) {
        ::execve(plan.candidates[i], plan.argv, plan.envp);
        error = errno;
        if (error == EACCES) denied = true;
        if (error != ENOENT && error != ENOTDIR && error != EACCES && error != ESTALE && error != ENODEV &&
            error != ETIMEDOUT)
            break;
    }
    if (denied &&
        (error == ENOENT || error == ENOTDIR || error == ESTALE || error == ENODEV || error == ETIMEDOUT))
        error = EACCES;
    CChildReport report;
    report.Add("Failed to execute [");
    report.Add(plan.command);
    report.Add("] in child process (errno: ");
    report.AddNumber(error);
    report.Add("): ");
    report.AddErrnoText(error);
    report.Add(".");
    report.WriteTo(reportFd);
    ::_exit(error);
}

std::string NameOf(const std::string& entry) {
    return entry.substr(0, entry.find('='));
}

// What a child switched to another user keeps of the agent's environment: the locale, the time zone
// and the terminal. Everything else (credentials handed to the agent, its library paths, its PATH)
// is the agent's, not theirs to read or to be steered by.
bool KeptForAnotherUser(const std::string& name) {
    return name == "LANG" || name == "LANGUAGE" || name.starts_with("LC_") || name == "TZ" || name == "TERM";
}

// The inherited environment with the caller's variables over it. Root's children, and a child
// switched to another user, find programs through the system's own folders (kSystemPath) unless the
// caller names a PATH: an inherited one may name a folder that another user can write. A child
// switched to another user inherits only what KeptForAnotherUser keeps, with HOME set to the user's
// home (or removed when the user has none) and USER and LOGNAME to the user's name.
std::vector<std::string> BuildEnvironment(const SChildProcessParams& params, const lin::SUserIdentity* user) {
    const bool systemPath = !params.environment.count("PATH") && (user || ::geteuid() == 0);
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text = *entry;
        const std::string name = NameOf(text);
        if (params.environment.count(name)) continue;
        if (user && (!KeptForAnotherUser(name) || name == "HOME")) continue;
        if (systemPath && name == "PATH") continue;
        entries.push_back(text);
    }
    for (const auto& [name, value] : params.environment) {
        if (user && name == "HOME") continue;
        entries.push_back(name + "=" + value);
    }
    if (systemPath) entries.push_back(std::string("PATH=") + kSystemPath);
    if (user) {
        if (user->hasHome) entries.push_back("HOME=" + user->home);
        for (const char* name : {"USER", "LOGNAME"})
            if (!params.environment.count(name)) entries.push_back(std::string(name) + "=" + user->name);
    }
    return entries;
}

// The paths execvp would try: the command itself when it names a folder, else each PATH entry
// (the child's PATH; "/bin:/usr/bin" without one) joined with it. An empty or relative entry, which
// execvp takes as the current folder, is skipped: a program is never taken from wherever the agent
// happens to stand.
std::vector<std::string> BuildCandidates(const std::string& command,
                                         const std::vector<std::string>& environment) {
    if (command.find('/') != std::string::npos) return {command};
    if (command.empty()) return {};
    std::string path = "/bin:/usr/bin";
    for (const std::string& entry : environment)
        if (entry.starts_with("PATH=")) path = entry.substr(5);
    std::vector<std::string> candidates;
    size_t start = 0;
    for (;;) {
        const size_t end = path.find(':', start);
        const std::string folder =
            path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!folder.empty() && folder[0] == '/') candidates.push_back(folder + "/" + command);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return candidates;
}

std::vector<char*> PointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

void CheckChildSignalNotIgnored(pid_t pid) {
    struct sigaction current {};
    if (::sigaction(SIGCHLD, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
        throw exc::runtime_exc_t(
            "Cannot wait for child process(%1) to be completed since SIGCHLD handler is configured to ignore "
            "the "
            "signal.",
            static_cast<int>(pid));
    }
}

[[noreturn]] void ThrowWaitFailure(pid_t pid, int error) {
    throw errno_exc_t("waitpid(%1)  failed.", std::to_string(pid), error);
}

}  // namespace

kill_function_t SetChildKillFunction(kill_function_t function) noexcept {
    return g_kill.exchange(function);
}

CChildProcess::CChildProcess(const std::string& command, const SChildProcessParams& params)
    : m_logSection(params.logSection) {
    const int pipeTimeout = static_cast<int>(static_cast<uint32_t>(params.pipeTimeoutMs));
    pipe_ptr_t outPipe = CPipe::Create(params.pollPipes, pipeTimeout);
    pipe_ptr_t inPipe = CPipe::Create(params.pollPipes, pipeTimeout);
    pipe_ptr_t errPipe = CPipe::Create(params.pollPipes, pipeTimeout);

    std::vector<std::string> argvTexts{command};
    argvTexts.insert(argvTexts.end(), params.arguments.begin(), params.arguments.end());
    if (!params.fdsArgument.empty()) {
        argvTexts.push_back(params.fdsArgument);
        argvTexts.push_back(std::to_string(inPipe->GetReadFd()) + ":" +
                            std::to_string(outPipe->GetWriteFd()));
    }
    std::optional<lin::SUserIdentity> user;
    if (params.user) user = lin::ResolveUser(*params.user);
    std::vector<std::string> environment = BuildEnvironment(params, user ? &*user : nullptr);
    std::vector<std::string> candidates = BuildCandidates(command, environment);
    std::vector<char*> argv = PointersTo(argvTexts);
    std::vector<char*> envp = PointersTo(environment);
    std::vector<const char*> candidatePointers;
    for (const std::string& candidate : candidates)
        candidatePointers.push_back(candidate.c_str());

    if (!params.quiet && m_logSection) {
        util::errno_keeper_t keepErrno;
        const std::vector<std::string> masked = MaskArguments(params.arguments);
        if (params.logAsShellLine)
            m_logSection->Message(
                FormatMessage("Creating child process: %1", BuildShellCommandLine(command, masked)));
        else
            m_logSection->Message(FormatMessage("Creating child process: %1 with arguments: %2", command,
                                                boost::algorithm::join(masked, ", ")));
    }

    SChildPlan plan;
    plan.command = command.c_str();
    plan.argv = argv.data();
    plan.envp = envp.data();
    plan.candidates = candidatePointers.data();
    plan.candidateCount = candidatePointers.size();
    plan.outRead = outPipe->GetReadFd();
    plan.outWrite = outPipe->GetWriteFd();
    plan.inRead = inPipe->GetReadFd();
    plan.inWrite = inPipe->GetWriteFd();
    plan.errRead = errPipe->GetReadFd();
    plan.errWrite = errPipe->GetWriteFd();
    plan.attach = params.attachStdStreams;
    // Library descriptors are close-on-exec, but not all of the host's need be: another user gets
    // none of them.
    plan.closeOthers = params.closeOtherDescriptors || user.has_value();
    plan.resetSignals = params.resetSignals;
    plan.user = user ? &*user : nullptr;
    util::CScopedFd nullFd;
    if (user && !params.attachStdStreams) {
        nullFd = util::CScopedFd(::open("/dev/null", O_RDWR | O_CLOEXEC));
        if (!nullFd.IsOpen())
            throw errno_exc_t("Failed to open /dev/null for a child of another user.", errno);
        plan.nullFd = nullFd.Get();
    }
    plan.hasUmask = params.umask.has_value();
    plan.umask = params.umask.value_or(0);

    const pid_t pid = ::fork();
    if (pid == -1) throw errno_exc_t("Failed to fork child process.", errno);
    if (pid == 0) RunChild(plan);

    m_pid = pid;
    outPipe->CloseWrite();
    errPipe->CloseWrite();
    inPipe->CloseRead();
    m_outPipe = outPipe;
    m_inPipe = inPipe;
    m_errPipe = errPipe;
    m_stdio = boost::make_shared<io::pipe_io_dev_t>(outPipe, inPipe);
    m_stderrDev = boost::make_shared<io::pipe_io_dev_t>(errPipe, pipe_ptr_t());
}

CChildProcess::~CChildProcess() {
    try {
        if (IsAlive()) Terminate();
    } catch (const std::exception& e) {
        if (m_logSection) m_logSection->Error(e);
    }
}

void CChildProcess::Terminate() {
    {
        io::CDevCloseGuard guard(m_stdio);
        io::CloseDevice(guard.device);
    }
    if (SendSignal(m_pid, SIGTERM) == -1 && errno != ESRCH)
        throw errno_exc_t("Failed to send SIGTERM to child process.", errno);
    CheckChildSignalNotIgnored(m_pid);
    int status = 0;
    for (int waited = 0; waited < kTerminateGraceMs; waited += kPollStepMs) {
        const pid_t result = ::waitpid(m_pid, &status, WNOHANG);
        if (result == -1 && errno != EINTR) ThrowWaitFailure(m_pid, errno);
        if (result > 0) {
            Reaped(status);
            return;
        }
        synch::Sleep(kPollStepMs);
    }
    SendSignal(m_pid, SIGKILL);
    Wait();
}

boost::shared_ptr<io::io_dev_t> CChildProcess::GetStderr() const {
    if (!m_stderrDev) throw exc::runtime_exc_t("No pipe was attached to stderr stream.");
    return m_stderrDev;
}

bool CChildProcess::IsAlive() const {
    if (m_pid <= 0) return false;
    struct stat st {};
    return ::stat(("/proc/" + std::to_string(m_pid)).c_str(), &st) == 0;
}

int CChildProcess::Reaped(int status) {
    if (WIFEXITED(status)) {
        m_pid = -1;
        m_exitCode = WEXITSTATUS(status);
        return m_exitCode;
    }
    if (WIFSIGNALED(status)) {
        // The child is gone: its pid may already belong to another process.
        m_pid = -1;
        m_signalStatus = status;
    }
    return DecodeExitStatus(status);
}

int CChildProcess::Wait() {
    if (m_pid == -1) return m_signalStatus ? DecodeExitStatus(*m_signalStatus) : m_exitCode;
    CheckChildSignalNotIgnored(m_pid);
    int status = 0;
    for (;;) {
        if (::waitpid(m_pid, &status, 0) != -1) break;
        if (errno != EINTR) ThrowWaitFailure(m_pid, errno);
    }
    return Reaped(status);
}

int CChildProcess::WaitFor(int timeoutMs, int intervalMs) {
    if (intervalMs <= 0)
        throw exc::runtime_exc_t("Invalid child process wait interval: [%1] ms.", intervalMs);
    if (m_pid == -1) return Wait();
    int status = 0;
    auto check = [&] {
        for (;;) {
            const pid_t result = ::waitpid(m_pid, &status, WNOHANG);
            if (result != -1) return result;
            if (errno != EINTR) ThrowWaitFailure(m_pid, errno);
        }
    };
    pid_t result = check();
    for (int remaining = timeoutMs; result == 0 && remaining > 0; remaining -= intervalMs) {
        synch::Sleep(intervalMs);
        result = check();
    }
    if (result == 0) throw exc::CTimeIsOutExc(std::string("Child process wait timeout."));
    return Reaped(status);
}

}  // namespace posix
