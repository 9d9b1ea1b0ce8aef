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

#include "tests/support/child_answer.h"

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
    const child_answer_t run = AnswerOfChild(
        [uid]() -> std::string {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
                ::setresuid(uid, uid, uid) != 0)
                return "the child could not become the user";
            return "";
        },
        action);
    return {run.skipped, run.answer};
}

// "ok" when the call returned 0 (or a descriptor), else the errno's name as strerrorname_np gives it.
inline std::string Outcome(int result) {
    if (result >= 0) return "ok";
    const char* name = ::strerrorname_np(errno);
    return name != nullptr ? name : "errno " + std::to_string(errno);
}

}  // namespace testsupport
