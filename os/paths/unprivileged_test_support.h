#pragma once

// Runs a piece of a test as a user that file permissions apply to. Root ignores them, so the test
// forks and the child drops to the unprivileged user "nobody" (65534) before it runs the body;
// run by another user, the body runs in a child unchanged.

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace ostest {

constexpr uid_t kNobody = 65534;

// The body's result (true: passed) as the child reports it; false when the child could not run it.
inline bool RunUnprivileged(const std::function<bool()>& body) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(2);
        bool passed = false;
        try {
            passed = body();
        } catch (...) {
            passed = false;
        }
        ::_exit(passed ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace ostest
