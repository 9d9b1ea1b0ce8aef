#pragma once

#include <sys/types.h>

#include <boost/core/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <optional>
#include <string>

#include "io/devices/io_dev.h"
#include "posix/processes/child_process_params.h"
#include "posix/processes/pipe.h"

namespace posix {

// Where root's children, and children switched to another user, find a program named without a
// folder when the caller gives no PATH: the system's own folders first, which only root may
// write; /usr/local's last, since older Debian installs make them root:staff 2775, so that a
// member of staff cannot put a program there in place of a system one.
inline constexpr const char* kSystemPath = "/usr/sbin:/usr/bin:/sbin:/bin:/usr/local/sbin:/usr/local/bin";

// Another program started with its standard streams on three pipes (see SChildProcessParams). The
// user, the program's path, argv and environment are all settled before fork; the child then does
// only async-signal-safe work (dup2, close, setsid, identity, umask, signals, execve), so a threaded
// process cannot deadlock it. A failure in the child arrives on its error pipe with exit code 1, or
// for exec "Failed to execute [<command>] in child process (errno: <e>): <text>." and exit code e.
// Used by one thread.
class CChildProcess : boost::noncopyable {
public:
    // The command is looked up through PATH (the child's environment's; see kSystemPath) unless it
    // holds a "/"; empty and relative PATH entries are skipped.
    CChildProcess(const std::string& command, const SChildProcessParams& params);
    // A child still alive gets its standard input closed and SIGTERM, and is reaped (SIGKILL when
    // it outlives a grace period); failures are logged, never thrown.
    virtual ~CChildProcess();

    // Reads the child's standard output and writes its standard input.
    boost::shared_ptr<io::io_dev_t> GetStdio() const { return m_stdio; }
    // Reads the child's standard error: "No pipe was attached to stderr stream." when missing.
    boost::shared_ptr<io::io_dev_t> GetStderr() const;
    const pipe_ptr_t& GetStdoutPipe() const { return m_outPipe; }
    const pipe_ptr_t& GetStdinPipe() const { return m_inPipe; }
    const pipe_ptr_t& GetStderrPipe() const { return m_errPipe; }

    // -1 once the child has been reaped.
    int GetPid() const { return m_pid; }
    // Whether /proc has the child; an ended but unreaped child counts as alive.
    bool IsAlive() const;
    // Blocks until the child ends: its exit code, or "Child process has been terminated by signal
    // [<n>]." (again on every later call). Refuses when SIGCHLD is ignored, since the wait could
    // never see the child.
    int Wait();
    // Checks every intervalMs (> 0) for at most timeoutMs: exc::CTimeIsOutExc "Child process wait
    // timeout." when the child is still running.
    int WaitFor(int timeoutMs, int intervalMs);

private:
    int Reaped(int status);
    void Terminate();

    boost::shared_ptr<io::io_dev_t> m_stdio;
    boost::shared_ptr<io::io_dev_t> m_stderrDev;
    pipe_ptr_t m_outPipe;
    pipe_ptr_t m_inPipe;
    pipe_ptr_t m_errPipe;
    pid_t m_pid = -1;
    int m_exitCode = -1;
    std::optional<int> m_signalStatus;  // the wait status of a child killed by a signal
    const logging::ILogSection* m_logSection;
};

// The kill(2) that child processes are signalled with; tests install their own. Returns the
// previous one; nullptr puts the real one back.
using kill_function_t = int (*)(pid_t, int);
kill_function_t SetChildKillFunction(kill_function_t function) noexcept;

}  // namespace posix
