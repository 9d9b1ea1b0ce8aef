#pragma once

// Runs an action as the unprivileged user "nobody", for the file permissions that root ignores: the
// test forks, and the child drops its groups and becomes nobody before the action (header only).

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "tests/support/failure_of.h"

namespace testsupport {

struct nobody_run_t {
    std::string skipped;  // why the action could not run as nobody (empty: it ran)
    std::string failure;  // what it threw, or kNoFailure
};

// reach: a folder the action must be able to enter, or the action would fail before it reaches
// what the test is about.
inline nobody_run_t FailureAsNobody(const std::function<void()>& action, const std::string& reach) {
    if (::geteuid() != 0) return {"making files of another user than the test's needs root", ""};
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) return {"there is no user nobody to run the action as", ""};
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {"no pipe for the child's answer", ""};
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return {"no child process", ""};
    }
    if (child == 0) {
        ::close(pipeFds[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
            ::_exit(3);
        if (::access(reach.c_str(), X_OK) != 0) ::_exit(77);
        const std::string failure = FailureOf(action);
        for (size_t done = 0; done < failure.size();) {
            const ssize_t n = ::write(pipeFds[1], failure.data() + done, failure.size() - done);
            if (n <= 0) ::_exit(4);
            done += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    nobody_run_t run;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        run.failure.append(buffer, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return {"the child did not end by itself", ""};
    if (WEXITSTATUS(status) == 77) return {reach + " cannot be reached by the user nobody", ""};
    if (WEXITSTATUS(status) != 0) return {"the child could not become the user nobody", ""};
    return run;
}

}  // namespace testsupport
