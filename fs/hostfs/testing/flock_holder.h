#pragma once

// Another process holding a flock lock, for the tests of the file locks (header only; not part of
// the library): util-linux flock runs a shell that reports once the lock is held and then waits for
// its standard input to close.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace fslib::testing {

class flock_holder_t {
public:
    // Returns once the other process holds an exclusive lock on path.
    explicit flock_holder_t(const std::string& path) {
        int toChild[2];
        int fromChild[2];
        if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) throw std::runtime_error("pipe failed");
        m_child = ::fork();
        if (m_child < 0) throw std::runtime_error("fork failed");
        if (m_child == 0) {
            ::dup2(toChild[0], 0);
            ::dup2(fromChild[1], 1);
            ::close(toChild[1]);
            ::close(fromChild[0]);
            ::execlp("flock", "flock", "-x", path.c_str(), "-c", "echo locked; read line",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        m_input = toChild[1];
        char c = 0;
        std::string line;
        while (::read(fromChild[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(fromChild[0]);
        if (line != "locked") {
            Release();
            throw std::runtime_error("flock did not take the lock");
        }
    }
    ~flock_holder_t() { Release(); }
    flock_holder_t(const flock_holder_t&) = delete;
    flock_holder_t& operator=(const flock_holder_t&) = delete;

    // Lets the other process end, which gives the lock back.
    void Release() {
        if (m_input >= 0) ::close(m_input);
        m_input = -1;
        if (m_child > 0) ::waitpid(m_child, nullptr, 0);
        m_child = -1;
    }

private:
    pid_t m_child = -1;
    int m_input = -1;
};

// Whether another process could take an exclusive lock on path right now (flock -n).
inline bool OtherProcessCanLock(const std::string& path) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::execlp("flock", "flock", "-n", "-x", path.c_str(), "true", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace fslib::testing
