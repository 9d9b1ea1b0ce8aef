#pragma once

// Runs an action in a forked child and brings back the text it returns (header only), for tests
// that must act as another user or in a namespace of their own without changing the test process.
// The child first enters what the test needs (a user, a mount namespace); when it cannot, the run is
// skipped with the reason the entry gave.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <functional>
#include <string>

namespace testsupport {

struct child_answer_t {
    std::string skipped;  // why the action could not run in the child (empty: it ran)
    std::string answer;   // what the action returned
};

// enter runs first in the child: an empty text when the child is where the test needs it, else the
// reason to skip. The action's text (or "threw: <what>") comes back through a pipe.
inline child_answer_t AnswerOfChild(const std::function<std::string()>& enter,
                                    const std::function<std::string()>& action) {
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
        // The first byte says which it is: 'S' and the reason to skip, or 'A' and the answer.
        std::string said;
        try {
            const std::string reason = enter();
            if (!reason.empty()) {
                said = "S" + reason;
            } else {
                said = "A" + action();
            }
        } catch (const std::exception& e) {
            said = std::string("Athrew: ") + e.what();
        }
        for (size_t done = 0; done < said.size();) {
            const ssize_t n = ::write(pipeFds[1], said.data() + done, said.size() - done);
            if (n <= 0) ::_exit(4);
            done += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string said;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return {"the child did not end by itself", ""};
    if (WEXITSTATUS(status) != 0 || said.empty()) return {"the child could not answer", ""};
    if (said[0] == 'S') return {said.substr(1), ""};
    return {"", said.substr(1)};
}

}  // namespace testsupport
