// The configuration file as the host meets it: ZuInitPlugin loads the file that
// ZU_MONGOPLG_CONFIG names, through the shipped library.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/host/plugin_host.h"
#include "tests/host/plugin_test_support.h"

namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

struct init_config_case_t {
    const char* name = "";
    bool present = true;
    std::string content = "";
    std::string mode = "0644";
    bool loaded = false;  // the host hears "Config loaded from [...]"
};

void PrintTo(const init_config_case_t& row, std::ostream* out) {
    *out << row.name;
}

class InitWithConfigFile : public ::testing::TestWithParam<init_config_case_t> {};

TEST_P(InitWithConfigFile, TellsTheHostOnlyOfALoadedFile) {
    ZU_SKIP_UNLESS_ROOT();
    const init_config_case_t& row = GetParam();
    testsupport::TempDir dir("zu_init_config");
    const std::string path = row.present ? plugintest::InstallFile(dir, "plugin.conf", row.content, row.mode)
                                         : dir / "plugin.conf";
    plugintest::scoped_env_t config("ZU_MONGOPLG_CONFIG", path);

    testhost::plugin_host_t host;
    host.Init();
    std::vector<std::string> expected{"2|ZuInitPlugin: call init plugin callback"};
    if (row.loaded) expected.push_back("2|Config loaded from [" + path + "]");
    expected.push_back("2|ZuInitPlugin: plugin initialized successfully");
    EXPECT_THAT(plugintest::HostLogTexts(host.LogLines()), ElementsAreArray(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, InitWithConfigFile,
    ::testing::Values(
        init_config_case_t{.name = "Missing", .present = false},
        init_config_case_t{.name = "RootOwned0644",
                           .content = "isVerboseMongoDriverLogging=false\ntempDir=/var/tmp\n",
                           .loaded = true},
        init_config_case_t{.name = "Mode0600", .content = "tempDir=/var/tmp\n", .mode = "0600"},
        init_config_case_t{.name = "UnknownOption", .content = "compression=zstd\n"},
        init_config_case_t{.name = "Multiplier70000", .content = "processingBufferSizeMult=70000\n"},
        init_config_case_t{
            .name = "OnlyTheMultiplier", .content = "processingBufferSizeMult=20\n", .loaded = true}),
    [](const ::testing::TestParamInfo<init_config_case_t>& info) { return std::string(info.param.name); });

// With verbose driver logging on, initialisation opens the plug-in's own log file; a refused file
// is explained there and leaves the switch on; a file that turns it off opens nothing more.
TEST(InitWithVerboseLogging, OpensThePluginLogFile) {
    ZU_SKIP_UNLESS_ROOT();
    testsupport::TempDir dir("zu_init_log");
    const std::string logPath = dir / "logs/orsel_zumongoplg.log";
    testhost::plugin_host_t host;
    auto initWith = [&](const std::string& configPath, const std::string& logFolder) {
        plugintest::scoped_env_t config("ZU_MONGOPLG_CONFIG", configPath);
        plugintest::scoped_env_t folder("ZU_MONGOPLG_LOG_DIR", logFolder);
        host.Init();
    };

    initWith(plugintest::InstallFile(dir, "verbose.conf", "isVerboseMongoDriverLogging=true\n"),
             dir / "logs");
    ASSERT_TRUE(std::filesystem::exists(logPath));
    EXPECT_THAT(testsupport::ReadFile(logPath), HasSubstr("LOG: Initializing log file for process with PID"));

    const std::string refused = plugintest::InstallFile(dir, "refused.conf", "tempDir=/var/tmp\n", "0600");
    initWith(refused, dir / "logs");
    const std::string text = testsupport::ReadFile(logPath);
    EXPECT_THAT(text, HasSubstr("mongo_lib| WARN|Failed to load config from file [" + refused + "]."));
    EXPECT_THAT(text, HasSubstr("Wrong file permissions [100600]."));
    EXPECT_THAT(text, HasSubstr("Failed to validate file permissions for [" + refused + "]."));
    // The switch stayed on and the log stayed on its file.
    EXPECT_FALSE(std::filesystem::exists(dir / "logs/orsel_zumongoplg.1.log"));

    // Only the multiplier: verbose is back to false, so no log file is opened in another folder.
    initWith(plugintest::InstallFile(dir, "multiplier.conf", "processingBufferSizeMult=20\n"), dir / "other");
    EXPECT_FALSE(std::filesystem::exists(dir / "other/orsel_zumongoplg.log"));
}

// A killed process left its instance directory in the configured folder: the next start removes
// it, and leaves a live process's directory and anything that is not an instance directory.
TEST(InitRemovesStaleInstanceDirs, OnlyThoseOfEndedProcesses) {
    ZU_SKIP_UNLESS_ROOT();
    testsupport::TempDir dir("zu_init_stale");
    const std::string folder = dir / "plugin-tmp";
    std::filesystem::create_directory(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    // No process has an id that large; our own id with another start time is a later process.
    dir.WriteFile("plugin-tmp/{ended}/.owner", "2147483647 1\n");
    dir.WriteFile("plugin-tmp/{ended}/ca.pem", "secret");
    dir.WriteFile("plugin-tmp/{reused}/.owner", std::to_string(::getpid()) + " 1\n");
    dir.WriteFile("plugin-tmp/{no owner}/ca.pem", "kept");
    dir.WriteFile("plugin-tmp/other.txt", "kept");
    plugintest::scoped_env_t config(
        "ZU_MONGOPLG_CONFIG",
        plugintest::InstallFile(dir, "plugin.conf", "tempDir=" + folder + "\n", "0644"));
    testhost::plugin_host_t host;
    host.Init();
    EXPECT_FALSE(std::filesystem::exists(folder + "/{ended}"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/{reused}"));
    EXPECT_TRUE(std::filesystem::exists(folder + "/{no owner}/ca.pem"));
    EXPECT_TRUE(std::filesystem::exists(folder + "/other.txt"));
}

TEST(InitWithoutVerboseLogging, OpensNoLogFile) {
    testsupport::TempDir dir("zu_init_log");
    plugintest::scoped_env_t logFolder("ZU_MONGOPLG_LOG_DIR", dir.Path().string());
    plugintest::scoped_env_t config("ZU_MONGOPLG_CONFIG", dir / "missing.conf");
    testhost::plugin_host_t host;
    host.Init();
    EXPECT_FALSE(std::filesystem::exists(dir / "orsel_zumongoplg.log"));
}

}  // namespace
