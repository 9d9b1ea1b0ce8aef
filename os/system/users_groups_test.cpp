#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <vector>

#include "core/exc/errno_exc.h"
#include "logging/log_capture.h"
#include "os/paths/path_utils.h"
#include "os/system/group_info.h"
#include "os/system/user_group_lookups.h"
#include "os/system/user_info.h"
#include "tests/support/failure_of.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

// The ":"-separated fields of each line `getent <database> [key]` prints.
std::vector<std::vector<std::string>> Getent(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"getent"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const testsupport::CommandResult result = testsupport::RunCommand(argv);
    std::vector<std::vector<std::string>> records;
    std::istringstream in(result.out);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::string::size_type from = 0;
        for (;;) {
            const auto at = line.find(':', from);
            fields.push_back(line.substr(from, at == std::string::npos ? std::string::npos : at - from));
            if (at == std::string::npos) break;
            from = at + 1;
        }
        records.push_back(fields);
    }
    return records;
}

std::set<std::string> MemberList(const std::string& field) {
    std::set<std::string> members;
    std::istringstream in(field);
    for (std::string name; std::getline(in, name, ',');) {
        if (!name.empty()) members.insert(name);
    }
    return members;
}

TEST(UsersAndGroupsTest, RecordsMatchTheDatabases) {
    for (const std::string& name : {std::string("root"), std::string("nobody")}) {
        const auto records = Getent({"passwd", name});
        ASSERT_EQ(records.size(), 1u) << name;
        const auto& fields = records[0];
        const posix::CUserInfo byName(name);
        const posix::CUserInfo byId(static_cast<uint32_t>(std::stoul(fields[2])));
        for (const posix::CUserInfo* user : {&byName, &byId}) {
            EXPECT_EQ(user->GetName(), fields[0]);
            EXPECT_EQ(user->GetUid(), std::stoul(fields[2]));
            EXPECT_EQ(user->GetGid(), std::stoul(fields[3]));
            EXPECT_EQ(user->GetHome(), fields[5]);
            EXPECT_TRUE(user->IsSystemUser());
        }
    }
    // The primary group of root is the first group `id -G` names.
    const testsupport::CommandResult ids = testsupport::RunCommand({"id", "-G", "root"});
    ASSERT_EQ(ids.exitCode, 0);
    EXPECT_EQ(std::to_string(posix::CUserInfo("root").GetGid()),
              ids.out.substr(0, ids.out.find_first_of(" \n")));

    for (const auto& fields : Getent({"group"})) {
        const posix::CGroupInfo byId(static_cast<uint32_t>(std::stoul(fields[2])));
        const posix::CGroupInfo byName(fields[0]);
        for (const posix::CGroupInfo* group : {&byId, &byName}) {
            EXPECT_EQ(group->GetName(), fields[0]);
            EXPECT_EQ(group->GetGid(), std::stoul(fields[2]));
            EXPECT_EQ(group->GetMembers(), MemberList(fields[3])) << fields[0];
        }
    }
    EXPECT_EQ(posix::CUserInfo::GetCurrent().GetUid(), ::geteuid());
    EXPECT_EQ(posix::CUserInfo::GetRealUid(), ::getuid());
    EXPECT_EQ(posix::CGroupInfo::GetCurrent()->GetGid(), ::getgid());
}

TEST(UsersAndGroupsTest, MissingEntries) {
    EXPECT_EQ(testsupport::FailureOf([] { posix::CUserInfo("zu_no_such_user"); }),
              "No user found with name: [zu_no_such_user]\n--tr:Unable create CUserInfo for user name: "
              "[zu_no_such_user].");
    const std::string noUser = testsupport::FailureOf([] { posix::CUserInfo(uint32_t{4000000123u}); });
    EXPECT_EQ(noUser.rfind("No user found with id: [4000000123]", 0), 0u) << noUser;
    const std::string noGroup =
        testsupport::FailureOf([] { posix::CGroupInfo(std::string("zu_no_such_group")); });
    EXPECT_EQ(noGroup.rfind("No group found with name: [zu_no_such_group]", 0), 0u) << noGroup;
    const std::string noGid = testsupport::FailureOf([] { posix::CGroupInfo(uint32_t{4000000123u}); });
    EXPECT_EQ(noGid.rfind("No group found with id: [4000000123]", 0), 0u) << noGid;
}

TEST(UsersAndGroupsTest, SystemUserRules) {
    struct SCase {
        uint32_t uid;
        std::string name;
        std::string home;
        bool system;
    };
    const SCase cases[] = {
        {999, "alice", "/home/alice", true},
        {1000, "alice", "/home/alice", false},
        {1000, "alice", "", true},
        {5000, "_service", "/var/service", true},
        {65534, "nobody", "/nonexistent", true},
        {2000, "daemon", "/home/daemon", true},
        {2000, "Root", "/home/Root", false},
    };
    for (const SCase& c : cases) {
        passwd entry{};
        entry.pw_uid = c.uid;
        entry.pw_gid = 100;
        entry.pw_name = const_cast<char*>(c.name.c_str());
        entry.pw_dir = const_cast<char*>(c.home.c_str());
        const posix::CUserInfo user(entry);
        EXPECT_EQ(user.IsSystemUser(), c.system) << c.uid << " " << c.name << " '" << c.home << "'";
    }
}

// Lookups that always answer that the buffer is too small, recording the sizes they were given.
std::vector<std::size_t> g_offeredSizes;

int GroupNeverFits(gid_t, group*, char*, std::size_t size, group** result) {
    g_offeredSizes.push_back(size);
    *result = nullptr;
    return ERANGE;
}

int UserNeverFits(uid_t, passwd*, char*, std::size_t size, passwd** result) {
    g_offeredSizes.push_back(size);
    *result = nullptr;
    return ERANGE;
}

TEST(UsersAndGroupsTest, BufferRules) {
    posix::SUserGroupLookups lookups = posix::GetUserGroupLookups();
    lookups.getgrgid_r = &GroupNeverFits;
    lookups.getpwuid_r = &UserNeverFits;
    const posix::CScopedUserGroupLookups scoped(lookups);

    g_offeredSizes.clear();
    try {
        posix::CGroupInfo group(uint32_t{0});
        FAIL() << "a group that never fits was found";
    } catch (const posix::errno_exc_t& e) {
        EXPECT_EQ(e.GetErrno(), ERANGE);
        EXPECT_EQ(
            std::string(e.what()).rfind(posix::GetErrnoText(ERANGE) + "\nFailed to get group by id.", 0), 0u)
            << e.what();
    }
    std::vector<std::size_t> doubling;
    for (std::size_t size = 8192; size <= 4u * 1024 * 1024; size *= 2)
        doubling.push_back(size);
    EXPECT_EQ(g_offeredSizes, doubling);
    EXPECT_EQ(g_offeredSizes.size(), 10u);

    g_offeredSizes.clear();
    const std::string user = testsupport::FailureOf([] { posix::CUserInfo(uint32_t{0}); });
    EXPECT_EQ(user.rfind(posix::GetErrnoText(ERANGE) + "\nFailed to get pwd by uuid.", 0), 0u) << user;
    EXPECT_EQ(g_offeredSizes, std::vector<std::size_t>{65536});
}

TEST(UsersAndGroupsTest, ProfilesFromTheApiAreTheOrdinaryUsers) {
    std::vector<std::string> expected;
    for (const auto& fields : Getent({"passwd"})) {
        const std::string& name = fields[0];
        const std::string& home = fields[5];
        const unsigned long uid = std::stoul(fields[2]);
        if (home.empty() || name[0] == '_' || name == "root" || name == "nobody" || name == "daemon" ||
            uid < 1000)
            continue;
        expected.push_back(name);
    }
    std::vector<std::string> listed;
    for (const posix::CUserInfo& user : posix::CUserInfo::ListUserProfilesByApi())
        listed.push_back(user.GetName());
    EXPECT_EQ(listed, expected);
}

TEST(UsersAndGroupsTest, ProfilesFromTheProfilesFolder) {
    const testsupport::TempDir dir("profiles");
    std::filesystem::create_directory(dir.Path() / "root");
    std::filesystem::create_directory(dir.Path() / "zu_no_such_account");
    std::filesystem::create_directory(dir.Path() / ".hidden");
    std::filesystem::create_directory_symlink(dir.Path() / "root", dir.Path() / "nobody");
    dir.WriteFile("daemon", "not a folder");

    posix::SUserGroupLookups lookups = posix::GetUserGroupLookups();
    lookups.profilesFolder = dir.Path().string();
    const posix::CScopedUserGroupLookups scoped(lookups);
    const logging::log_capture_t capture;
    const std::vector<posix::CUserInfo> users = posix::CUserInfo::ListUserProfiles();
    ASSERT_EQ(users.size(), 1u) << capture.GetText();
    EXPECT_EQ(users[0].GetName(), "root");
    const std::string log = capture.GetText();
    EXPECT_NE(log.find("CUserInfo: Failed to get information about user [zu_no_such_account]."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("User: [" + (dir.Path() / "root").string() + "]."), std::string::npos) << log;

    lookups.profilesFolder = (dir.Path() / "missing").string();
    const posix::CScopedUserGroupLookups missing(lookups);
    const std::string failure = testsupport::FailureOf([] { posix::CUserInfo::ListUserProfiles(); });
    EXPECT_NE(failure.find("CUserInfo: Failed to list user profiles."), std::string::npos) << failure;
}

TEST(UsersAndGroupsTest, GroupsListingAUser) {
    // Who appears in which member lists, by getent.
    std::map<std::string, std::vector<std::string>> groupsOf;
    for (const auto& fields : Getent({"group"})) {
        for (const std::string& member : MemberList(fields[3]))
            groupsOf[member].push_back(fields[0]);
    }
    for (const auto& [user, groups] : groupsOf) {
        std::vector<std::string> found;
        for (const auto& group : posix::CGroupInfo::GetUserGroups(user))
            found.push_back(group->GetName());
        EXPECT_EQ(found, groups) << user;
    }
    const std::string lonely = "zu_in_no_member_list";
    ASSERT_EQ(groupsOf.count(lonely), 0u);
    EXPECT_EQ(testsupport::FailureOf([&] { posix::CGroupInfo::GetUserGroups(lonely); }),
              "Failed to find any groups for user '" + lonely +
                  "', check that you have enough permissions\nFailed to get user groups for user '" + lonely +
                  "'.");
}

TEST(UsersAndGroupsTest, ChownByName) {
    const testsupport::TempDir dir("chown");
    const std::string file = dir.WriteFile("f", "x");
    const auto nobodyGroup = Getent({"group", "65534"});
    ASSERT_EQ(nobodyGroup.size(), 1u);
    const std::string groupName = nobodyGroup[0][0];
    CPathUtils::ChownByName(file, "nobody", groupName);
    EXPECT_EQ(testsupport::RunCommand({"stat", "-c", "%U:%G", file}).out, "nobody:" + groupName + "\n");
    CPathUtils::ChownByName(file, "root", "root");
    EXPECT_EQ(testsupport::RunCommand({"stat", "-c", "%U:%G", file}).out, "root:root\n");

    const auto failure = [&](const std::string& user, const std::string& group) {
        return testsupport::FailureOf([&] { CPathUtils::ChownByName(file, user, group); });
    };
    const std::string context =
        "CPathUtils: Failed to change owner on [%1] and group on [%2] for file [" + file + "].";
    const auto withContext = [&](const std::string& user, const std::string& group) {
        std::string text = context;
        text.replace(text.find("%1"), 2, user);
        text.replace(text.find("%2"), 2, group);
        return text;
    };
    EXPECT_EQ(failure("", ""), "User name is empty.\n--tr:" + withContext("", ""));
    EXPECT_EQ(failure("root", ""), "Group name is empty.\n--tr:" + withContext("root", ""));
    // The group is looked up first.
    const std::string both = failure("zu_no_such_user", "zu_no_such_group");
    EXPECT_NE(both.find("No group found with name: [zu_no_such_group]"), std::string::npos) << both;
    EXPECT_EQ(both.find("No user found"), std::string::npos) << both;
    EXPECT_NE(both.find(withContext("zu_no_such_user", "zu_no_such_group")), std::string::npos) << both;
}

}  // namespace
