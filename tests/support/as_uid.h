#pragma once

// Runs an action as another local user given by number (header only): the test forks, and the
// child drops every group and takes the uid and gid through setresgid and setresuid before the
// action, so that what it reaches is what such a user reaches beside the agent. Needs root.

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <string>

namespace testsupport {

// The local user the tests stand for: no group of the test process, no name.
constexpr uid_t kOtherUid = 12345;

struct uid_run_t {
    std::string skipped;  // why the action could not run as the user (empty: it ran)
    std::string answer;   // what the action returned
};

// The action's answer, written back through a pipe (a text, so that a table can compare it).
inline uid_run_t RunAsUid(uid_t uid, const std::function<std::string()>& action) {
    if (::geteuid() != 0) return {"switching to another user needs root", ""};
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {"no pipe for the child's answer", ""};
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return {"no child process", ""};
    }
    if (child == 0) {
        ::close(pipeFds[0]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
            ::setresuid(uid, uid, uid) != 0)
            ::_exit(3);
        std::string answer;
        try {
            answer = action();
        } catch (const std::exception& e) {
            answer = std::string("threw: ") + e.what();
        }
        for (size_t done = 0; done < answer.size();) {
            const ssize_t n = ::write(pipeFds[1], answer.data() + done, answer.size() - done);
            if (n <= 0) ::_exit(4);
            done += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    uid_run_t run;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        run.answer.append(buffer, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return {"the child did not end by itself", ""};
    if (WEXITSTATUS(status) != 0) return {"the child could not become the user", ""};
    return run;
}

// "ok" when the call returned 0 (or a descriptor), else the errno's name as strerrorname_np gives it.
inline std::string Outcome(int result) {
    if (result >= 0) return "ok";
    const char* name = ::strerrorname_np(errno);
    return name != nullptr ? name : "errno " + std::to_string(errno);
}

}  // namespace testsupport
