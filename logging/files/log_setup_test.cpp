#include "logging/files/log_setup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <utility>
#include <vector>

#include "core/exc/runtime_exc.h"
#include "logging/files/agent_paths.h"
#include "logging/files/log_limits.h"
#include "logging/files/testing/gzip_oracle.h"
#include "logging/log.h"
#include "logging/log_section.h"
#include "logging/receiver/memory_log_file.h"
#include "logging/test_support.h"
#include "posix/files/sys_calls.h"
#include "tests/support/failure_of.h"
#include "tests/support/node_kinds.h"
#include "tests/support/path_state.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "threads/config/agent_config_path.h"
#include "threads/signals/signal_log_settings.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The body of each log line (time stamp, thread and name cut off).
std::vector<std::string> Bodies(const std::string& text) {
    std::vector<std::string> bodies;
    for (const std::string& line : Lines(text)) {
        const auto parts = logging::testing::ParseLine(line);
        bodies.push_back(parts ? parts->tag + parts->body : "<not a log line> " + line);
    }
    return bodies;
}

std::string PidLine() {
    return "LOG: Initializing log file for process with PID " + std::to_string(::getpid());
}

// The blocks the process log keeps while it has no receiver: handed to a memory receiver by
// one more write, which is left out.
std::vector<std::string> PendingBodies() {
    const auto memory = boost::make_shared<logging::receiver::memory_log_file_t>();
    logging::log_t::Instance()->SetReceiver(memory);
    logging::default_section.Message("marker");
    logging::log_t::Instance()->SetReceiver({});
    std::vector<std::string> bodies = Bodies(memory->GetText());
    bodies.pop_back();
    return bodies;
}

// Each test has a folder of its own with the agent configuration, the agent's temporary folder
// and the default log folder below it. ctest runs every test in a process of its own, so the
// process log is the test's.
class LogSetup : public ::testing::Test {
protected:
    LogSetup() {
        lin::SetAgentConfigPath(
            m_dir.WriteFile("OrselAgentConfig", "AgentMaxLogSize=4096\nAgentMaxLogCount=2\n"));
        posix::SetAgentTempFolder(m_dir / "OrselBackup");
        logging::SetDefaultLogFolder(m_dir / "var/log/orsel");
        // The limits are read once for the process, here; the reader's line is not the test's.
        logging::GetAgentLogLimits();
        PendingBodies();
    }
    ~LogSetup() override {
        logging::log_t::Instance()->SetReceiver({});
        lin::SetAgentConfigPath("");
        posix::SetAgentTempFolder("");
        logging::SetDefaultLogFolder("");
    }
    std::string operator/(const std::string& name) const { return m_dir / name; }

    testsupport::TempDir m_dir{"logsetup"};
};

TEST_F(LogSetup, DefaultPaths) {
    logging::SetDefaultLogFolder("");
    EXPECT_EQ(logging::GetDefaultLogPath("a.log"), "/var/log/orsel/a.log");
    EXPECT_EQ(logging::GetDefaultLogPath("orsel_zumongoplg.log"), "/var/log/orsel/orsel_zumongoplg.log");
    EXPECT_EQ(logging::GetTqlLogFolder(), "/var/log/tqlapi");
    EXPECT_EQ(logging::GetTqlLogPath("t.log"), "/var/log/tqlapi/t.log");
    logging::SetDefaultLogFolder("/elsewhere/");
    EXPECT_EQ(logging::GetDefaultLogPath("a.log"), "/elsewhere/a.log");
    EXPECT_EQ(logging::GetLogPath(), "");
}

TEST_F(LogSetup, ThePlugInsRoad) {
    const std::string path = logging::GetDefaultLogPath("orsel_zumongoplg.log");
    EXPECT_EQ(path, *this / "var/log/orsel/orsel_zumongoplg.log");
    logging::InitLog(path, false, false, true, false);
    logging::SetLogLimits(15728640, 10);
    EXPECT_EQ(logging::GetLogPath(), path);
    EXPECT_FALSE(logging::IsDebugLog());
    EXPECT_TRUE(logging::log_t::Instance()->GetSizeCheck());
    EXPECT_FALSE(logging::log_t::Instance()->IsSensitiveHidden());
    EXPECT_EQ(logging::log_t::Instance()->GetLimits().maxSize, 15728640u);
    EXPECT_EQ(logging::log_t::Instance()->GetLimits().maxCount, 10);
    EXPECT_STREQ(posix::GetSignalLogSettings().GetPath(), path.c_str());
    logging::default_section.Message("first line of the plug-in");
    EXPECT_EQ(Bodies(testsupport::ReadFile(path)),
              (std::vector<std::string>{PidLine(), "first line of the plug-in"}));
}

TEST_F(LogSetup, EmptyPathLogsToStandardOutput) {
    ::testing::internal::CaptureStdout();
    logging::InitLog("", true, true, false, false);
    logging::default_section.Message("on the console");
    logging::log_t::Instance()->SetReceiver({});
    const std::vector<std::string> lines = Lines(::testing::internal::GetCapturedStdout());
    const std::string frame(74, '/');
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], frame);
    EXPECT_EQ(Bodies(lines[1] + "\n" + lines[2]), (std::vector<std::string>{PidLine(), "on the console"}));
    EXPECT_EQ(lines[3], frame);
    EXPECT_TRUE(logging::IsDebugLog());
    EXPECT_TRUE(logging::log_t::Instance()->IsSensitiveHidden());
}

TEST_F(LogSetup, ParameterStrings) {
    struct Case {
        std::string params;
        bool found;
        std::vector<std::string> paths;
        bool debug;
        bool cleanup;
        bool noFollow;
    };
    const Case cases[] = {
        {"debug,cout,/var/log/x.log", true, {"/var/log/x.log"}, true, false, false},
        {"cout", false, {}, false, false, false},
        {"", false, {}, false, false, false},
        {",,flush,cerr,,", false, {}, false, false, false},
        {" debug", true, {" debug"}, false, false, false},
        {"-v,+x,a.log", true, {"a.log"}, false, false, false},
        {"cleanup,nofollow,a.log,b.log", true, {"a.log", "b.log"}, false, true, true},
        {"Debug,CLEANUP", true, {"Debug", "CLEANUP"}, false, false, false},
        {"/var/log/a_Bb_D_A_X0041.log", true, {"/var/log/a-b@,A.log"}, false, false, false},
    };
    for (const Case& c : cases) {
        std::list<std::string> paths;
        std::list<std::string> lines;
        bool cleanup = false;
        bool noFollow = false;
        const bool debugBefore = logging::IsDebugLog();
        EXPECT_EQ(logging::ParseLogParams(c.params, paths, lines, cleanup, noFollow), c.found) << c.params;
        EXPECT_EQ(std::vector<std::string>(paths.begin(), paths.end()), c.paths) << c.params;
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end()),
                  std::vector<std::string>{"LOG: Parsing log parameters ..."});
        EXPECT_EQ(logging::IsDebugLog(), c.debug || debugBefore) << c.params;
        EXPECT_EQ(cleanup, c.cleanup) << c.params;
        EXPECT_EQ(noFollow, c.noFollow) << c.params;
    }
    std::list<std::string> paths;
    std::list<std::string> lines;
    bool cleanup = false;
    bool noFollow = false;
    EXPECT_THROW(logging::ParseLogParams("a_", paths, lines, cleanup, noFollow), exc::runtime_exc_t);
}

TEST_F(LogSetup, ParametersWithAPathOpenIt) {
    const std::string path = *this / "logs/x.log";
    logging::InitLogFromParams("debug,cout," + path, false);
    EXPECT_TRUE(logging::IsDebugLog());
    EXPECT_EQ(logging::GetLogPath(), path);
    EXPECT_FALSE(logging::log_t::Instance()->GetSizeCheck());
    EXPECT_EQ(Bodies(testsupport::ReadFile(path)),
              (std::vector<std::string>{"LOG: Parsing log parameters ...", PidLine(), "LOG: " + path}));
}

TEST_F(LogSetup, CleanupSwitchesTheSizeCheckOn) {
    logging::InitLogFromParams("cleanup," + (*this / "c.log"), false);
    EXPECT_TRUE(logging::log_t::Instance()->GetSizeCheck());
}

TEST_F(LogSetup, ParametersWithoutAPathOpenNothing) {
    for (const std::string params : {"cout", ""}) {
        logging::InitLogFromParams(params, false);
        EXPECT_EQ(logging::GetLogPath(), "");
        EXPECT_EQ(PendingBodies(), (std::vector<std::string>{"LOG: Parsing log parameters ...",
                                                             "LOG: <error, logs disabled>"}))
            << params;
    }
}

TEST_F(LogSetup, AnUnopenablePathLeavesThePendingLines) {
    m_dir.WriteFile("file", "");
    // Below a file: neither it nor a private folder beside it can be made.
    const std::string temp = *this / "file/OrselBackup";
    posix::SetAgentTempFolder(temp);
    const std::string path = *this / "file/agent.log";
    logging::InitLog(path, false, false, true, false);
    EXPECT_EQ(logging::log_t::Instance()->GetReceiver(), nullptr);
    EXPECT_EQ(PendingBodies(),
              (std::vector<std::string>{"WARN|The agent's temporary folder [" + temp + "] is not used: [" +
                                            (*this / "file") +
                                            "] above it is not a directory. No private folder can be made "
                                            "beside it: Not a directory.",
                                        PidLine(), "Error: Failed to initialize log [" + path + "].",
                                        "Error: The agent's temporary folder [" + temp + "] is not used: [" +
                                            (*this / "file") + "] above it is not a directory."}));
}

TEST_F(LogSetup, NoFollowParameterRefusesALink) {
    const std::string target = m_dir.WriteFile("target", "kept\n");
    const std::string link = *this / "link.log";
    fs::create_symlink(target, link);
    logging::InitLogFromParams("nofollow," + link, false);
    EXPECT_EQ(logging::GetLogPath(), "");
    const std::vector<std::string> pending = PendingBodies();
    ASSERT_GE(pending.size(), 5u);
    EXPECT_EQ(pending[0], "LOG: Parsing log parameters ...");
    EXPECT_EQ(pending[1], PidLine());
    EXPECT_EQ(pending[2], "Error: Failed to initialize log [" + link + "].");
    EXPECT_EQ(pending.back(), "LOG: <error, logs disabled>");
    EXPECT_EQ(testsupport::ReadFile(target), "kept\n");
}

TEST_F(LogSetup, MalformedParametersArePrintedByTheNoThrowForm) {
    EXPECT_THROW(logging::InitLogFromParams("a_Q", false), exc::runtime_exc_t);
    ::testing::internal::CaptureStdout();
    logging::InitLogFromParamsNoThrow("a_Q", false);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Unable to create log,Failed to unpack log name string: Incorrect sequence: [Q].\n");
}

TEST_F(LogSetup, SizeCheckRotatesWithTheResumeBanner) {
    const std::string path = *this / "rotating.log";
    logging::InitLog(path, false, false, true, false);
    for (int i = 0; i < 1000; ++i)
        logging::default_section.Message("line number " + std::to_string(i));
    ASSERT_TRUE(fs::exists(path + ".gz"));
    const std::vector<std::string> now = Bodies(testsupport::ReadFile(path));
    ASSERT_GE(now.size(), 2u);
    EXPECT_EQ(now[0], "LOG: Resuming log session");
    EXPECT_EQ(now[1], std::string(84, '='));
    const auto unzipped = testsupport::RunCommand({"gzip", "-dc", path + ".gz"});
    ASSERT_EQ(unzipped.exitCode, 0);
    const std::vector<std::string> archived = Bodies(unzipped.out);
    ASSERT_FALSE(archived.empty());
    EXPECT_EQ(archived[0], PidLine());
    // Archived and current lines together are every line, in order.
    std::vector<std::string> all(archived.begin() + 1, archived.end());
    all.insert(all.end(), now.begin() + 2, now.end());
    ASSERT_EQ(all.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(all[i], "line number " + std::to_string(i));
}

TEST_F(LogSetup, SetLogLimitsChecksAtOnceAndReportsFailures) {
    const std::string path = *this / "limited.log";
    logging::InitLog(path, false, false, false, false);
    logging::default_section.Message(std::string(5000, 'z'));
    m_dir.WriteFile("limited.log.gz/blocker", "");
    m_dir.WriteFile("limited.1.log.gz/blocker", "");
    m_dir.WriteFile("limited.2.log.gz/blocker", "");
    try {
        logging::SetLogLimits(1, 2);
        FAIL() << "rotated";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("Unable to validate log size limit. Log path: [" + path + "]."),
                  std::string::npos)
            << e.what();
    }
    fs::remove_all(*this / "limited.2.log.gz");
    logging::SetLogLimits(1, 2);
    EXPECT_EQ(Bodies(testsupport::ReadFile(path)),
              (std::vector<std::string>{"LOG: Resuming log session", std::string(84, '=')}));
}

// The agent configuration of the fixture (4096 bytes, 2 archives) governs until SetLogLimits is
// called: at the check made when a log file is opened, and at the periodic one.
TEST_F(LogSetup, BeforeSetLogLimitsTheAgentLimitsGovern) {
    const std::string former(5000, 'a');
    const std::string path = m_dir.WriteFile("agent.log", former);
    logging::InitLog(path, false, false, true, false);
    ASSERT_TRUE(fs::exists(path + ".gz"));
    EXPECT_EQ(logging::testing::Gunzip(path + ".gz"), former);
    for (int i = 0; i < 1000; ++i)
        logging::default_section.Message("block " + std::to_string(i));
    EXPECT_TRUE(fs::exists(*this / "agent.1.log.gz"));
    EXPECT_EQ(logging::testing::Gunzip(*this / "agent.1.log.gz"), former);
    EXPECT_FALSE(logging::log_t::Instance()->GetRotationLimits());
}

// After SetLogLimits its limits govern the rotation: the count is capped at 1000 as the agent's
// is. Archives up to name.1001.log.gz are there already: a rotation that keeps C numbered
// archives drops name.C.log.gz, moves every younger one up by one and leaves the older ones
// alone, so name.C holds the former C-1 and name.C+1 is untouched.
TEST_F(LogSetup, SetLogLimitsGovernTheRotationWithTheCountCapped) {
    struct row_t {
        int count;
        int kept;
    };
    const row_t rows[] = {{3, 3}, {1000, 1000}, {5000, 1000}, {-1, 1000}};
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.count);
        const std::string name = "capped_" + std::to_string(row.count);
        const std::string path = *this / (name + ".log");
        logging::InitLog(path, false, false, false, false);
        for (int i = 1; i <= 1001; ++i)
            m_dir.WriteFile(name + "." + std::to_string(i) + ".log.gz", "archive " + std::to_string(i));
        m_dir.WriteFile(name + ".log.gz", "archive 0");
        logging::default_section.Message(std::string(5000, 'c'));
        const std::string content = testsupport::ReadFile(path);
        logging::SetLogLimits(4096, row.count);
        EXPECT_EQ(Bodies(testsupport::ReadFile(path)),
                  (std::vector<std::string>{"LOG: Resuming log session", std::string(84, '=')}))
            << "rotated at once";
        EXPECT_EQ(logging::testing::Gunzip(path + ".gz"), content);
        const auto numbered = [&](int i) { return *this / (name + "." + std::to_string(i) + ".log.gz"); };
        EXPECT_EQ(testsupport::ReadFile(numbered(1)), "archive 0");
        EXPECT_EQ(testsupport::ReadFile(numbered(row.kept)), "archive " + std::to_string(row.kept - 1));
        EXPECT_EQ(testsupport::ReadFile(numbered(row.kept + 1)), "archive " + std::to_string(row.kept + 1));
        EXPECT_FALSE(fs::exists(numbered(1002)));
    }
}

// A size of 0 switches rotation off: no check archives, neither the one made at once, nor the
// periodic one, nor the one made when a log file is opened (which the agent's 4096 would rotate).
TEST_F(LogSetup, SetLogLimitsWithSizeZeroNeverRotates) {
    const std::string path = *this / "unlimited.log";
    logging::InitLog(path, false, false, true, false);
    logging::default_section.Message(std::string(5000, 'u'));
    logging::SetLogLimits(0, 3);
    for (int i = 0; i < 2500; ++i)
        logging::default_section.Message("block " + std::to_string(i));
    EXPECT_FALSE(fs::exists(path + ".gz"));
    const std::string reopened = m_dir.WriteFile("reopened.log", std::string(5000, 'r'));
    logging::InitLog(reopened, false, false, true, false);
    EXPECT_FALSE(fs::exists(reopened + ".gz"));
    EXPECT_GT(fs::file_size(reopened), 5000u);
}

TEST_F(LogSetup, RecreateLogStartsAFreshFile) {
    logging::RecreateLog();  // without a log: nothing
    const std::string path = *this / "recreated.log";
    logging::InitLog(path, false, false, false, false);
    logging::default_section.Message("old line");
    logging::RecreateLog();
    logging::default_section.Message("new line");
    EXPECT_EQ(logging::GetLogPath(), path);
    EXPECT_EQ(Bodies(testsupport::ReadFile(path)),
              (std::vector<std::string>{"LOG: Recreating log file ...", "new line"}));
    // A directory put at the log's path is no old log file to remove.
    fs::remove(path);
    fs::create_directory(path);
    const std::string failure = testsupport::FailureOf([] { logging::RecreateLog(); });
    EXPECT_NE(failure.find(std::strerror(EISDIR)), std::string::npos) << failure;
    EXPECT_NE(failure.find("[" + path + "]"), std::string::npos) << failure;
    EXPECT_TRUE(fs::is_directory(path));
}

// Nor a device node, a FIFO or a socket put at the log's path: none is removed for a fresh log file
// (root's would take the null device). The recreation refuses naming the path and what stands there
// before the log lets go of its receiver, and the node stays as it was.
TEST_F(LogSetup, RecreateLogNeverDeletesANodeThatIsNoFile) {
    // The node takes the place of the log file the log writes to.
    const std::string path = *this / "node.log";
    const std::string aside = *this / "aside.log";
    testsupport::ForEachNodeAt(aside, [&](testsupport::node_kind_t kind) {
        SCOPED_TRACE(testsupport::NodeKindName(kind));
        logging::InitLog(path, false, false, false, false);
        fs::rename(aside, path);
        const testsupport::path_state_t before = testsupport::PathState(path);
        const std::string failure = testsupport::FailureOf([] { logging::RecreateLog(); });
        EXPECT_NE(failure.find(testsupport::NodeRefusal(kind, path)), std::string::npos) << failure;
        EXPECT_EQ(testsupport::PathState(path), before);
        EXPECT_EQ(logging::GetLogPath(), path);
        logging::log_t::Instance()->SetReceiver({});
        fs::rename(path, aside);
    });
}

// The real calls, where another user puts a link to a file of the system at the log's path right
// after the old log file was removed.
class linked_after_removal_t : public posix::CRealSysCalls {
public:
    linked_after_removal_t(std::string path, std::string third)
        : m_path(std::move(path)), m_third(std::move(third)) {}
    int unlink(const char* path) override {
        const int rc = posix::CRealSysCalls::unlink(path);
        const int error = errno;
        // The old file goes by its name, or under a private name beside the path.
        if (rc == 0 && !m_linked &&
            (path == m_path || std::string(path).find("/.zu-removal-") != std::string::npos)) {
            m_linked = true;
            ::symlink(m_third.c_str(), m_path.c_str());
        }
        errno = error;
        return rc;
    }

private:
    std::string m_path;
    std::string m_third;
    bool m_linked = false;
};

// The recreated log never writes into an entry that took its path once the old file went: the
// link is removed in its turn and the new file made in its place.
TEST_F(LogSetup, RecreateLogNeverWritesThroughALinkThatAppearsAtItsPath) {
    const std::string path = *this / "recreated.log";
    const std::string third = m_dir.WriteFile("system/third", "a file of the system");
    logging::InitLog(path, false, false, false, false);
    linked_after_removal_t calls(path, third);
    {
        const posix::CScopedSysCalls installed(calls);
        logging::RecreateLog();
    }
    logging::default_section.Message("new line");
    EXPECT_EQ(testsupport::ReadFile(third), "a file of the system");
    EXPECT_EQ(testsupport::PathState(path).kind, testsupport::path_state_t::kind_t::file);
    EXPECT_EQ(Bodies(testsupport::ReadFile(path)),
              (std::vector<std::string>{"LOG: Recreating log file ...", "new line"}));
}

void StopInChild(const std::string& path) {
    logging::InitLog(path, false, false, false, false);
    logging::StopLog();
    logging::default_section.Message("after the stop");
    logging::InitLog(path, false, false, false, false);
    logging::default_section.Message("after a new set-up");
    ::_exit(testsupport::ReadFile(path).find("after") == std::string::npos ? 0 : 1);
}

TEST_F(LogSetup, AStoppedLogStaysSilent) {
    EXPECT_EXIT(StopInChild(*this / "stopped.log"), ::testing::ExitedWithCode(0), "");
}

}  // namespace
