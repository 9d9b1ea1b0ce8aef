#pragma once

// Runs an action as the unprivileged user "nobody", for the file permissions that root ignores: the
// test forks, and the child drops its groups and becomes nobody before the action (header only).

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "tests/support/child_answer.h"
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
    const child_answer_t run = AnswerOfChild(
        [&]() -> std::string {
            if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
                ::setuid(nobody->pw_uid) != 0)
                return "the child could not become the user nobody";
            if (::access(reach.c_str(), X_OK) != 0) return reach + " cannot be reached by the user nobody";
            return "";
        },
        [&] { return FailureOf(action); });
    return {run.skipped, run.answer};
}

}  // namespace testsupport
