#include "posix/system/user_switch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <sstream>

#include "core/exc/errno_exc.h"
#include "tests/support/run_command.h"

namespace {

// Runs body in a forked child (identity changes are for good) and returns what it wrote, or a
// note of how the child ended.
std::string InChild(const std::function<std::string()>& body) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return "<no pipe>";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        std::string text;
        try {
            text = body();
        } catch (const std::exception& e) {
            text = std::string("<threw> ") + e.what();
        }
        const bool written = ::write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(out[1]);
    std::string text;
    char buffer[256];
    ssize_t got;
    while ((got = ::read(out[0], buffer, sizeof(buffer))) > 0)
        text.append(buffer, got);
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : text + "<child failed>";
}

// The identity of the calling process as id(1) prints it for a user, and HOME.
std::string OwnIdentity() {
    std::ostringstream text;
    text << ::getuid() << " " << ::geteuid() << " " << ::getgid() << " " << ::getegid() << " |";
    gid_t groups[64];
    const int count = ::getgroups(64, groups);
    for (int i = 0; i < count; ++i)
        text << " " << groups[i];
    const char* home = std::getenv("HOME");
    text << " | " << (home ? home : "<no HOME>");
    return text.str();
}

std::string Output(const std::vector<std::string>& argv) {
    const auto result = testsupport::RunCommand(argv);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out.substr(0, result.out.find('\n'));
}

// "uid uid gid gid | groups | home" of a user from the tools that read the user database.
std::string ExpectedIdentity(const std::string& user) {
    const std::string uid = Output({"id", "-u", user});
    const std::string gid = Output({"id", "-g", user});
    const std::string passwd = Output({"getent", "passwd", user});
    std::vector<std::string> fields;
    std::istringstream entry(passwd);
    for (std::string field; std::getline(entry, field, ':');)
        fields.push_back(field);
    const std::string home = fields.size() > 5 && !fields[5].empty() ? fields[5] : "<no HOME>";
    return uid + " " + uid + " " + gid + " " + gid + " | " + Output({"id", "-G", user}) + " | " + home;
}

class UserSwitch : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
    }
};

TEST_F(UserSwitch, ToNobodyAsTheDatabaseSays) {
    EXPECT_EQ(InChild([] {
                  lin::SwitchToUser("nobody");
                  return OwnIdentity();
              }),
              ExpectedIdentity("nobody"));
}

TEST_F(UserSwitch, SwitchedProcessNamingItselfChangesOnlyHome) {
    const std::string nobody = ExpectedIdentity("nobody");
    EXPECT_EQ(InChild([] {
                  lin::SwitchToUser("nobody");
                  ::setenv("HOME", "/elsewhere", 1);
                  lin::SwitchToUser("nobody");  // no setgroups: it would fail without root
                  return OwnIdentity();
              }),
              nobody);
    // Root's ids are out of reach now.
    const std::string failure = InChild([] {
        lin::SwitchToUser("nobody");
        try {
            lin::SwitchToUser("root");
        } catch (const posix::errno_exc_t& e) {
            return std::to_string(e.GetErrno()) + " " + e.GetUserText();
        }
        return std::string("switched back to root");
    });
    EXPECT_EQ(failure, std::to_string(EPERM) + " " + posix::GetErrnoText(EPERM) +
                           "\nFailed to set new effective and read group ids");
}

// An account with user id 0 and another group can take its old group back: the switch refuses.
TEST_F(UserSwitch, RootAccountWithAnotherGroupFailsTheGroupCheck) {
    lin::SUserIdentity identity = lin::ResolveUser("root");
    identity.gid = 65534;
    identity.groups = {65534};
    const std::string result = InChild([&identity] {
        const lin::SUserSwitchResult applied = lin::ApplyUser(identity);
        return std::string(lin::GetUserSwitchStepText(applied.failedStep));
    });
    EXPECT_EQ(result, "Setting gid has failed");
}

TEST(UserLookup, UnknownUserFailsWithErrorZero) {
    try {
        lin::ResolveUser("zu_no_such_user");
        FAIL() << "resolved a user that does not exist";
    } catch (const posix::errno_exc_t& e) {
        EXPECT_EQ(e.GetErrno(), 0);
        EXPECT_EQ(e.GetUserText(),
                  posix::GetErrnoText(0) +
                      "\nFailed to get uid by user name 'zu_no_such_user'. User not found or an "
                      "error happened");
    }
}

TEST(UserLookup, RecordAgreesWithTheDatabase) {
    const lin::SUserIdentity nobody = lin::ResolveUser("nobody");
    EXPECT_EQ(std::to_string(nobody.uid), Output({"id", "-u", "nobody"}));
    EXPECT_EQ(std::to_string(nobody.gid), Output({"id", "-g", "nobody"}));
    std::string groups;
    for (const gid_t group : nobody.groups)
        groups += (groups.empty() ? "" : " ") + std::to_string(group);
    EXPECT_EQ(groups, Output({"id", "-G", "nobody"}));
}

}  // namespace
