/*
 * Checks which path GetSessionLogFilePath chooses, the modes of what it creates and what it logs,
 * on real files in temporary folders. The fixture redirects two process-wide settings, the
 * receiver of the log and the agent's temporary folder, and its destructor sets them back. A test
 * first calls SetLogPath, which decides the primary path and starts an empty set of captured
 * lines, then asks for a session log and reads the lines.
 */
#include "appliances/storeonce/session_log_path.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <filesystem>
#include <fstream>
#include <functional>

#include "logging/files/agent_paths.h"
#include "logging/log.h"
#include "logging/receiver/memory_log_file.h"
#include "logging/test_support.h"
#include "tests/support/failure_of.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr uid_t kOtherUser = 65534;

// The process log as a file at a chosen path (its lines kept in memory), and the agent's
// temporary folder inside the test's folder.
class SessionLogPathTest : public testing::Test {
protected:
    // m_previous is read through m_log, which works because m_log is declared, and so initialized,
    // before it.
    SessionLogPathTest() : m_log(logging::log_t::Instance()), m_previous(m_log->GetReceiver()) {
        posix::SetAgentTempFolder(m_dir / "agent-tmp");
    }
    // The log is a shared instance that outlives the test, so the earlier receiver has to go back
    // in, or later tests would write to this one's memory file.
    ~SessionLogPathTest() override {
        m_log->SetReceiver(m_previous);
        posix::SetAgentTempFolder(std::string());
    }

    void SetLogPath(const std::string& path) {
        m_receiver = boost::make_shared<logging::receiver::memory_log_file_t>(path);
        m_log->SetReceiver(m_receiver);
    }
    // Needs SetLogPath first, since m_receiver is null until then. The section must be given
    // padded as the log prints it, "nfs" plus six spaces. The prefix is cut off, so an error line
    // comes back starting with "ERR |" and a plain message with its own text.
    std::vector<std::string> Lines(const char* section) const {
        std::vector<std::string> lines;
        const std::string prefix = std::string(section) + "| ";
        for (const auto& tail : logging::testing::LineTails(m_receiver->GetLines()))
            if (tail.rfind(prefix, 0) == 0) lines.push_back(tail.substr(prefix.size()));
        return lines;
    }
    std::string Fallback() const { return m_dir / "agent-tmp/StoreOnceLog/agent.DataSession.log"; }

    // Declared first, so it exists when the constructor body uses it and is removed after the
    // other members are gone.
    testsupport::TempDir m_dir{"so-sessionlog"};
    boost::shared_ptr<logging::log_t> m_log;
    boost::shared_ptr<logging::receiver::log_file_t> m_previous;
    boost::shared_ptr<logging::receiver::memory_log_file_t> m_receiver;
};

// The first call creates the file, the second finds it through lstat and must give the same path.
// The log is read last, so its silence covers all three calls.
TEST_F(SessionLogPathTest, BesideAWritableProcessLogNothingIsSaid) {
    SetLogPath(m_dir / "agent.log");
    EXPECT_EQ(storeonce::GetSessionLogFilePath(L"DataSession"), m_dir / "agent.DataSession.log");
    EXPECT_EQ(testsupport::PathMode(m_dir / "agent.DataSession.log"), 0600u);
    // an existing file of ours is used as it is
    EXPECT_EQ(storeonce::GetSessionLogFilePath(L"DataSession"), m_dir / "agent.DataSession.log");
    EXPECT_EQ(storeonce::GetSessionLogFilePath(L"CmdSession"), m_dir / "agent.CmdSession.log");
    EXPECT_THAT(Lines("nfs      "), testing::IsEmpty());
}

TEST_F(SessionLogPathTest, WhereTheFileCannotBeMadeThePrivateFolderOfTheAgentTempFolderServes) {
    // The folder "missing" is not there, and open with O_CREAT makes no parent folders, so
    // creating the primary file fails.
    SetLogPath(m_dir / "missing/agent.log");
    EXPECT_EQ(storeonce::GetSessionLogFilePath(L"DataSession"), Fallback());
    EXPECT_EQ(testsupport::PathMode(m_dir / "agent-tmp/StoreOnceLog"), 0700u);
    EXPECT_EQ(testsupport::PathMode(Fallback()), 0600u);
    EXPECT_THAT(Lines("nfs      "), testing::Contains("StoreOnce log file will be located on " + Fallback()));
}

// Each case spoils the primary path, and some also the fallback, then names the path that must be
// chosen instead. The links to "elsewhere" dangle on purpose: following one while creating a file
// would bring its target into being, which the last check of the loop would notice.
TEST_F(SessionLogPathTest, PlantedLinksAndForeignOwnersAreRefused) {
    struct SCase {
        const char* name;
        std::function<void(const testsupport::TempDir&)> plant;
        std::string expected;  // relative to the test folder, or "/dev/null"
        // Giving a file to another user takes root. Without it, four of the seven cases run.
        bool needsRoot;
    };
    const std::vector<SCase> cases = {
        {"link at the primary path",
         [](const testsupport::TempDir& d) {
             std::filesystem::create_symlink(d / "elsewhere", d / "log/agent.DataSession.log");
         },
         "agent-tmp/StoreOnceLog/agent.DataSession.log", false},
        {"links at both paths",
         [](const testsupport::TempDir& d) {
             std::filesystem::create_symlink(d / "elsewhere", d / "log/agent.DataSession.log");
             // Made with the mode the code itself uses for this folder, so that the link inside is
             // the only thing to object to.
             std::filesystem::create_directories(d / "agent-tmp/StoreOnceLog");
             ::chmod((d / "agent-tmp/StoreOnceLog").c_str(), 0700);
             std::filesystem::create_symlink(d / "elsewhere",
                                             d / "agent-tmp/StoreOnceLog/agent.DataSession.log");
         },
         "/dev/null", false},
        {"directory at the primary path",
         [](const testsupport::TempDir& d) {
             // lstat succeeds on a directory, so this one is turned down by the regular-file test
             // and not by a failing call.
             std::filesystem::create_directories(d / "log/agent.DataSession.log");
         },
         "agent-tmp/StoreOnceLog/agent.DataSession.log", false},
        {"StoreOnceLog is a link",
         [](const testsupport::TempDir& d) {
             std::filesystem::create_symlink(d / "elsewhere", d / "log/agent.DataSession.log");
             std::filesystem::create_directories(d / "agent-tmp");
             // The link's target is a private folder of our own with mode 0700, so the refusal can
             // only come from StoreOnceLog being a link.
             std::filesystem::create_directories(d / "private");
             ::chmod((d / "private").c_str(), 0700);
             std::filesystem::create_directory_symlink(d / "private", d / "agent-tmp/StoreOnceLog");
         },
         "/dev/null", false},
        {"primary file of another user",
         [](const testsupport::TempDir& d) {
             std::ofstream(d / "log/agent.DataSession.log").put('x');
             // A failing ASSERT leaves just this lambda; the loop would still go on to check the
             // case.
             ASSERT_EQ(::chown((d / "log/agent.DataSession.log").c_str(), kOtherUser, kOtherUser), 0);
         },
         "agent-tmp/StoreOnceLog/agent.DataSession.log", true},
        // Replaced by a private folder beside it, which the process keeps.
        {"agent temp folder of another user",
         [](const testsupport::TempDir& d) {
             std::filesystem::create_symlink(d / "elsewhere", d / "log/agent.DataSession.log");
             std::filesystem::create_directories(d / "agent-tmp");
             ASSERT_EQ(::chown((d / "agent-tmp").c_str(), kOtherUser, kOtherUser), 0);
         },
         "{private}/StoreOnceLog/agent.DataSession.log", true},
        {"StoreOnceLog of another user",
         [](const testsupport::TempDir& d) {
             std::filesystem::create_symlink(d / "elsewhere", d / "log/agent.DataSession.log");
             std::filesystem::create_directories(d / "agent-tmp/StoreOnceLog");
             ::chmod((d / "agent-tmp/StoreOnceLog").c_str(), 0700);
             ASSERT_EQ(::chown((d / "agent-tmp/StoreOnceLog").c_str(), kOtherUser, kOtherUser), 0);
         },
         "/dev/null", true},
    };
    for (const SCase& c : cases) {
        if (c.needsRoot && ::geteuid() != 0) continue;
        testsupport::TempDir dir("so-plant");
        // Has to come before planting, because the cases put their obstacles inside "log".
        std::filesystem::create_directories(dir / "log");
        posix::SetAgentTempFolder(dir / "agent-tmp");
        c.plant(dir);
        SetLogPath(dir / "log/agent.log");
        std::string expected = c.expected == "/dev/null" ? c.expected : dir / c.expected;
        const std::string privateMark = "{private}";
        if (c.expected.starts_with(privateMark)) {
            // The replacement's name is not known in advance, so it is asked for here. The
            // comparison below then holds only if GetSessionLogFilePath is given the same folder
            // again.
            const std::string replacement = posix::GetAgentTempFolder();
            EXPECT_TRUE(replacement.starts_with(dir / "agent-tmp.")) << c.name << ": " << replacement;
            expected = replacement + c.expected.substr(privateMark.size());
        }
        EXPECT_EQ(storeonce::GetSessionLogFilePath(L"DataSession"), expected) << c.name;
        EXPECT_THAT(Lines("nfs      "),
                    testing::Contains("StoreOnce log file will be located on " + expected))
            << c.name;
        // Expected in each case, since the primary path is refused in all of them. The line must
        // name the primary file even when the fallback fails as well.
        EXPECT_THAT(
            Lines("nfs      "),
            testing::Contains(testing::StartsWith("ERR |EnsureFileExists failed for file [" +
                                                  (dir / "log/agent.DataSession.log") + "] with error [")))
            << c.name;
        // A message whose placeholders and arguments do not match would be logged as a format
        // error, hiding the real reason.
        for (const auto& line : Lines("nfs      "))
            EXPECT_THAT(line, testing::Not(testing::HasSubstr("format error"))) << c.name;
        // nothing was created through a link
        EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere")) << c.name;
    }
}

}  // namespace
