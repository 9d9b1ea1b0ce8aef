// The configuration file as the host meets it: ZuInitPlugin loads the file that
// ZU_MONGOPLG_CONFIG names, through the shipped library.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/host/plugin_host.h"
#include "tests/host/plugin_test_support.h"

namespace {

using ::testing::ElementsAreArray;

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

}  // namespace
