#pragma once

// A lock on a file held by another process, for the tests of the log files (header only, not
// part of the library).

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace logging::testing {

// Runs the flock(1) tool, which takes an exclusive lock on the file (creating it when missing)
// and holds it until the object goes.
class external_lock_t {
public:
    explicit external_lock_t(const std::string& path) {
        int toChild[2];
        int fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2");
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(toChild[0], 0);
            ::dup2(fromChild[1], 1);
            ::execlp("flock", "flock", "-x", path.c_str(), "sh", "-c", "echo locked; read line", nullptr);
            ::_exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        m_toChild = toChild[1];
        std::string said;
        char c = 0;
        while (said.find('\n') == std::string::npos && ::read(fromChild[0], &c, 1) == 1)
            said += c;
        ::close(fromChild[0]);
        if (said != "locked\n") throw std::runtime_error("flock did not take the lock: " + said);
    }
    ~external_lock_t() {
        ::close(m_toChild);  // the shell's read ends, flock lets go
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    external_lock_t(const external_lock_t&) = delete;
    // The flock process, which holds the lock.
    pid_t Pid() const { return m_pid; }
    external_lock_t& operator=(const external_lock_t&) = delete;

private:
    pid_t m_pid = -1;
    int m_toChild = -1;
};

}  // namespace logging::testing
