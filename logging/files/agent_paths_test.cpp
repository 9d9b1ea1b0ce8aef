/*
 * Checks where the agent's temporary paths point and which folders are accepted for them. The
 * first test changes the process-wide folder and puts the default back with an empty name, since
 * other tests in the same process share that setting. The second builds real folders with chosen
 * modes and owners and compares the whole refusal text, so a change of wording in the check shows
 * up here too.
 */
#include "logging/files/agent_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/exc/runtime_exc.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(AgentPaths, TempPathsAreInTheAgentsFolder) {
    EXPECT_EQ(posix::GetAgentTempFolder(), "/tmp/OrselBackup");
    EXPECT_EQ(posix::GetAgentTempPath("x"), "/tmp/OrselBackup/x");
    const std::pair<std::string, std::string> cases[] = {
        {"/var/log/orsel/a.log", "/tmp/OrselBackup/a.log"},
        {"dir/b.log", "/tmp/OrselBackup/b.log"},
        {"/c.log", "/tmp/OrselBackup/c.log"},
    };
    for (const auto& [path, expected] : cases) {
        std::string out = "unchanged";
        EXPECT_TRUE(posix::GetAgentTempLogPath(path, out)) << path;
        EXPECT_EQ(out, expected) << path;
    }
    // A bare name has no directory part, so there is no fallback path and out has to keep its
    // earlier value.
    std::string out = "unchanged";
    EXPECT_FALSE(posix::GetAgentTempLogPath("bare.log", out));
    EXPECT_EQ(out, "unchanged");

    posix::SetAgentTempFolder("/somewhere/else");
    EXPECT_EQ(posix::GetAgentTempPath("x"), "/somewhere/else/x");
    posix::SetAgentTempFolder("");
    EXPECT_EQ(posix::GetAgentTempFolder(), "/tmp/OrselBackup");
}

TEST(AgentPaths, OnlyASafeTempFolderIsUsed) {
    testsupport::TempDir dir("agenttmp");
    const std::string good = dir / "good";
    ASSERT_EQ(::mkdir(good.c_str(), 02770), 0);
    EXPECT_NO_THROW(posix::CheckAgentTempFolder(good));

    const std::string open = dir / "open";
    // The umask takes bits away from mkdir's mode, so the wide mode is set by a separate chmod.
    ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(open.c_str(), 01777), 0);
    // Safe itself, but below a folder where others may rename it (not sticky, as /tmp is).
    const std::string loose = dir / "loose";
    ASSERT_EQ(::mkdir(loose.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(loose.c_str(), 0777), 0);
    const std::string inner = loose + "/inner";
    ASSERT_EQ(::mkdir(inner.c_str(), 0700), 0);
    const std::string inSticky = open + "/inner";  // where only its owner may
    ASSERT_EQ(::mkdir(inSticky.c_str(), 0700), 0);
    EXPECT_NO_THROW(posix::CheckAgentTempFolder(inSticky));
    // The link leads to the accepted folder, so its refusal comes from being a link and not from
    // its target.
    const std::string link = dir / "link";
    std::filesystem::create_symlink(good, link);
    const std::string file = dir.WriteFile("file", "");
    struct Case {
        std::string folder;
        std::string reason;
    };
    std::vector<Case> cases = {
        {open, "others may write to it"},
        {inner, "others may write to [" + loose + "] above it"},
        {link, "it is not a directory"},
        {file, "it is not a directory"},
    };
    if (::geteuid() == 0) {
        // Only root can give a folder away.
        const std::string foreign = dir / "foreign";
        ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        cases.push_back({foreign, "it belongs to another user"});
    }
    for (const Case& c : cases) {
        try {
            posix::CheckAgentTempFolder(c.folder);
            // Without this a folder that was let through would end the round with nothing
            // reported.
            ADD_FAILURE() << "accepted " << c.folder;
        } catch (const exc::runtime_exc_t& e) {
            EXPECT_EQ(std::string(e.what()),
                      "The agent's temporary folder [" + c.folder + "] is not used: " + c.reason + ".");
        }
    }
    // A folder that cannot be opened fails with another exception type than a refusal, so the type
    // is left open.
    EXPECT_ANY_THROW(posix::CheckAgentTempFolder(dir / "missing"));
}

}  // namespace
