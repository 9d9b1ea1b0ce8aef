/*
 * Compares the looked-up names with what the id command prints, and checks the error text for a
 * user id that has no entry.
 */
#include "logging/files/user_name.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/exc/errno_exc.h"
#include "tests/support/run_command.h"

namespace {

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

TEST(UserName, NamesOfTheUsersAreThoseOfThePasswordDatabase) {
    // A child process inherits both user ids, so id answers for the same users; its output ends in
    // a newline, which Trimmed removes.
    EXPECT_EQ(util::GetEffectiveUserName(), Trimmed(testsupport::RunCommand({"id", "-un"}).out));
    EXPECT_EQ(util::GetRealUserName(), Trimmed(testsupport::RunCommand({"id", "-run"}).out));
    EXPECT_EQ(util::GetUserName(true), util::GetEffectiveUserName());
    EXPECT_EQ(util::GetUserNameOf(0), "root");
}

TEST(UserName, UnknownUserFailsWithItsId) {
    try {
        // Relies on the machine having no user with this id.
        util::GetUserNameOf(3999999);
        FAIL() << "found a name";
    } catch (const posix::errno_exc_t& e) {
        EXPECT_NE(std::string(e.what()).find("Unable to call getpwuid for uid [3999999]"), std::string::npos)
            << e.what();
    }
}

}  // namespace
