#pragma once

// Helpers for the tests of posix::proc (header only, not part of the library): a forked child that
// sets something up and then waits to be killed, a program whose standard input and output are
// pipes to the test, and a few small readings.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "os/proc/process_info.h"
#include "tests/support/run_command.h"

namespace proctest {

// The processes that fuser (psmisc) finds for its arguments (a path, or "-m" and a mount point):
// their ids go to its standard output; exit code 1 means none.
inline std::set<int> FuserPids(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"fuser"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto result = testsupport::RunCommand(argv);
    EXPECT_TRUE(result.exitCode == 0 || result.exitCode == 1) << result.err;
    std::set<int> pids;
    std::istringstream out(result.out);
    for (int pid = 0; out >> pid;)
        pids.insert(pid);
    return pids;
}

// A process id that no process can have: ids stay below the kernel's pid_max.
inline int UnusedPid() {
    int pidMax = 0;
    std::ifstream("/proc/sys/kernel/pid_max") >> pidMax;
    return pidMax > 0 ? pidMax : 4194304;
}

inline std::vector<int> Pids(const std::vector<posix::proc::process_info_ptr_t>& records) {
    std::vector<int> pids;
    for (const posix::proc::process_info_ptr_t& record : records)
        pids.push_back(record->pid);
    return pids;
}

// A copy of the test process that runs `setup` and then blocks until it is killed. `setup` runs
// between fork and _exit in a copy of a possibly threaded process: only async-signal-safe calls
// (open, mmap, chdir, fcntl, ...). The constructor returns once setup has run; it throws when
// setup failed.
class CHeldChild {
public:
    explicit CHeldChild(const std::function<bool()>& setup) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only its own pipe stays open, so the child holds no other process's pipe ends and
            // no descriptor that a test looks for.
            ::close_range(3, ready[1] - 1, 0);
            ::close_range(ready[1] + 1, ~0u, 0);
            const char status = setup() ? 1 : 0;
            if (::write(ready[1], &status, 1) != 1) ::_exit(1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char status = 0;
        ssize_t got;
        while ((got = ::read(ready[0], &status, 1)) < 0 && errno == EINTR) {
        }
        ::close(ready[0]);
        if (m_pid < 0 || got != 1 || status != 1) {
            Stop();
            throw std::runtime_error("the child's set-up failed");
        }
    }
    ~CHeldChild() { Stop(); }
    CHeldChild(const CHeldChild&) = delete;
    CHeldChild& operator=(const CHeldChild&) = delete;

    pid_t Pid() const { return m_pid; }

private:
    void Stop() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }

    pid_t m_pid = -1;
};

// A program (looked up on PATH when argv[0] has no "/") with pipes on its standard input and
// output. The destructor closes its input and waits for it, so the program must end at the end
// of its input (cat does; flock ends with the command it runs).
class CPipedProgram {
public:
    explicit CPipedProgram(const std::vector<std::string>& argv) {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            if (::dup2(in[0], 0) < 0 || ::dup2(out[1], 1) < 0) ::_exit(126);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        m_in = in[1];
        m_out = out[0];
        if (m_pid < 0) throw std::runtime_error("fork failed");
    }
    ~CPipedProgram() {
        ::close(m_in);
        ::close(m_out);
        while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    CPipedProgram(const CPipedProgram&) = delete;
    CPipedProgram& operator=(const CPipedProgram&) = delete;

    pid_t Pid() const { return m_pid; }

    // Sends a line through a program that copies its input to its output and waits for it to come
    // back: once it has, the program runs (and whatever it did before reading is done). False when
    // the program ended instead.
    bool Echo() {
        static const std::string kLine = "ping\n";
        if (::write(m_in, kLine.data(), kLine.size()) != static_cast<ssize_t>(kLine.size())) return false;
        std::string back;
        char c;
        while (back.size() < kLine.size()) {
            const ssize_t got = ::read(m_out, &c, 1);
            if (got == 1) {
                back += c;
            } else if (got == 0 || errno != EINTR) {
                return false;
            }
        }
        return back == kLine;
    }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
};

}  // namespace proctest
