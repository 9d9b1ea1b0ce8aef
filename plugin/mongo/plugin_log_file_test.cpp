#include "plugin/mongo/plugin_log_file.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "logging/files/log_setup.h"
#include "logging/log.h"
#include "plugin/mongo/mongo_lib_section.h"
#include "tests/host/plugin_test_support.h"
#include "tests/support/temp_dir.h"

namespace mongo {
namespace {

using ::testing::HasSubstr;

TEST(PluginLogFile, LivesInTheAgentLogFolderUnlessAnotherIsNamed) {
    {
        plugintest::scoped_env_t unset(kPluginLogFolderVariable, "");
        EXPECT_EQ(GetPluginLogFilePath(), "/var/log/orsel/orsel_zumongoplg.log");
    }
    plugintest::scoped_env_t folder(kPluginLogFolderVariable, "/srv/logs");
    EXPECT_EQ(GetPluginLogFilePath(), "/srv/logs/orsel_zumongoplg.log");
    EXPECT_EQ(logging::GetDefaultLogFolder(), "/var/log/orsel");
}

TEST(PluginLogFile, OpensTheProcessLogWithTheLimits) {
    testsupport::TempDir dir("zu_plugin_log");
    plugintest::scoped_env_t folder(kPluginLogFolderVariable, dir.Path().string());
    OpenDefaultPluginLogFile();

    const std::string path = dir / "orsel_zumongoplg.log";
    EXPECT_EQ(logging::GetLogPath(), path);
    const logging::SLogLimits limits = logging::log_t::Instance()->GetLimits();
    EXPECT_EQ(limits.maxSize, 15728640u);
    EXPECT_EQ(limits.maxCount, 10);

    mongo_lib_section.Message("driver says hello");
    EXPECT_THAT(testsupport::ReadFile(path), HasSubstr("mongo_lib| driver says hello"));
}

// Parallel streams each set the log up on their first initialisation: all of them write to the
// one file, and none moves the log to a numbered sibling.
TEST(PluginLogFile, SetUpsAtOnceAllLandOnTheOneFile) {
    testsupport::TempDir dir("zu_plugin_log");
    plugintest::scoped_env_t folder(kPluginLogFolderVariable, dir.Path().string());
    constexpr int kSetUps = 8;
    std::latch start(kSetUps);
    std::vector<std::thread> setUps;
    for (int i = 0; i < kSetUps; ++i)
        setUps.emplace_back([&] {
            start.arrive_and_wait();
            OpenDefaultPluginLogFile();
        });
    for (std::thread& setUp : setUps)
        setUp.join();

    const std::string path = dir / "orsel_zumongoplg.log";
    EXPECT_EQ(logging::GetLogPath(), path);
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        files.push_back(entry.path().filename().string());
    EXPECT_THAT(files, ::testing::ElementsAre("orsel_zumongoplg.log"));
}

// Another process (here: another open of the file) holds the plug-in's log file, so the first
// set-up writes to a numbered sibling. Every later set-up of the same file (each ZuInitPlugin with
// verbose driver logging) keeps the log there instead of moving it to yet another sibling.
TEST(PluginLogFile, SetUpsOfAFileThatAnotherHoldsStayOnOneSibling) {
    testsupport::TempDir dir("zu_plugin_log");
    plugintest::scoped_env_t folder(kPluginLogFolderVariable, dir.Path().string());
    const std::string path = dir / "orsel_zumongoplg.log";
    const int holder = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

    OpenDefaultPluginLogFile();
    const std::string sibling = logging::GetLogPath();
    EXPECT_EQ(sibling, dir / "orsel_zumongoplg.1.log");
    for (int i = 0; i < 3; ++i) {
        OpenDefaultPluginLogFile();
        EXPECT_EQ(logging::GetLogPath(), sibling);
    }
    mongo_lib_section.Message("still here");
    EXPECT_THAT(testsupport::ReadFile(sibling), HasSubstr("mongo_lib| still here"));
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        files.push_back(entry.path().filename().string());
    EXPECT_THAT(files, ::testing::UnorderedElementsAre("orsel_zumongoplg.log", "orsel_zumongoplg.1.log"));
    ::close(holder);
}

}  // namespace
}  // namespace mongo
