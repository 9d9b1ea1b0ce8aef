// "TryReloadConfig" and "InitMongoLog": through the stand-in host with the host's XML, and the
// process-wide state they change, inside this process.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cmdargs/command_args.h"
#include "logging/files/log_setup.h"
#include "logging/files/testing/gzip_oracle.h"
#include "logging/log.h"
#include "plugin/commands/command_handlers.h"
#include "plugin/instance/mongo_plugin_instance.h"
#include "plugin/mongo/plugin_config.h"
#include "tests/host/backup/host_command_args.h"
#include "tests/host/plugin_host.h"
#include "tests/host/plugin_test_support.h"

namespace mongo {
namespace {

using testhost::log_line_t;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr char kReloadXml[] =
    R"(<PQXCommandArgs><Item key="filePath" type="EString" value="{path}"/></PQXCommandArgs>)";

std::string InitMongoLogXml(const std::string& path, const std::string& maxSize,
                            const std::string& maxFiles) {
    return testhost::HostArgsXml(R"(<PQXCommandArgs>
  <Item key="logPath" type="EString" value="{path}"/>
  <Item key="logMaxSize" type="EUInt64" value="{size}"/>
  <Item key="logMaxAgesNum" type="EUInt32" value="{count}"/>
</PQXCommandArgs>)",
                                 {{"path", path}, {"size", maxSize}, {"count", maxFiles}});
}

class ConfigCommandsThroughHost : public ::testing::Test {
protected:
    ConfigCommandsThroughHost() {
        host.Init();
        host.ClearLog();
    }

    testhost::host_args_t Run(const std::string& method, const std::string& xml) {
        return testhost::ParseHostArgs(host.Dispatch(method, xml));
    }

    testsupport::TempDir dir{"zu_config_commands"};
    plugintest::scoped_env_t config{"ZU_MONGOPLG_CONFIG", dir / "missing.conf"};
    testhost::plugin_host_t host;
};

TEST_F(ConfigCommandsThroughHost, ReloadOfAMissingFileAnswersFalseAndTellsTheHostNothingMore) {
    const testhost::host_args_t out =
        Run("TryReloadConfig", testhost::HostArgsXml(kReloadXml, {{"path", dir / "nowhere.conf"}}));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out.at("isSuccess").type, "EBoolean");
    EXPECT_EQ(out.at("isSuccess").value, "false");
    const auto lines = host.LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0].text, StartsWith("ZuDispatch: invoke method: TryReloadConfig;"));
}

TEST_F(ConfigCommandsThroughHost, ReloadOfAValidFileAnswersTrue) {
    ZU_SKIP_UNLESS_ROOT();
    const std::string path = plugintest::InstallFile(dir, "plugin.conf", "processingBufferSizeMult=20\n");
    const testhost::host_args_t out =
        Run("TryReloadConfig", testhost::HostArgsXml(kReloadXml, {{"path", path}}));
    EXPECT_EQ(out.at("isSuccess").value, "true");
    const auto lines = host.LogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (log_line_t{2, "Config loaded from [" + path + "]"}));
    EXPECT_THAT(lines[1].text, StartsWith("ZuDispatch: invoke method: TryReloadConfig;"));
}

// Without filePath the command reloads the file initialisation loads.
TEST_F(ConfigCommandsThroughHost, ReloadWithoutAPathReadsThePluginsOwnFile) {
    EXPECT_EQ(Run("TryReloadConfig", "<PQXCommandArgs/>").at("isSuccess").value, "false");
    ZU_SKIP_UNLESS_ROOT();
    const std::string path = plugintest::InstallFile(dir, "own.conf", "processingBufferSizeMult=20\n");
    plugintest::scoped_env_t own{"ZU_MONGOPLG_CONFIG", path};
    host.ClearLog();
    EXPECT_EQ(Run("TryReloadConfig", "<PQXCommandArgs/>").at("isSuccess").value, "true");
    ASSERT_FALSE(host.LogLines().empty());
    EXPECT_EQ(host.LogLines()[0], (log_line_t{2, "Config loaded from [" + path + "]"}));
}

TEST_F(ConfigCommandsThroughHost, ReloadOfARefusedFileAnswersFalse) {
    ZU_SKIP_UNLESS_ROOT();
    const std::string path =
        plugintest::InstallFile(dir, "plugin.conf", "processingBufferSizeMult=20\n", "0600");
    EXPECT_EQ(
        Run("TryReloadConfig", testhost::HostArgsXml(kReloadXml, {{"path", path}})).at("isSuccess").value,
        "false");
}

// The log opens at the path; a second command on the same path keeps writing there instead of
// moving to a numbered sibling of a file this very process holds.
TEST_F(ConfigCommandsThroughHost, InitMongoLogOpensTheLogAtThePath) {
    const std::string path = dir / "logs/mongo_plugin.log";
    const std::string xml = InitMongoLogXml(path, "1048576", "3");
    EXPECT_THAT(Run("InitMongoLog", xml), IsEmpty());
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_THAT(testsupport::ReadFile(path), HasSubstr("LOG: Initializing log file for process with PID"));

    EXPECT_THAT(Run("InitMongoLog", xml), IsEmpty());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "logs"), {}), 1);
}

// The host's limits govern the log's rotation: a 5000-byte log is archived at once at 4096 bytes,
// which the agent's defaults (15 MiB) would not do, and each later size check (every 1000 blocks;
// each reload of a missing file writes one) archives again, keeping the newest archive and one
// numbered one. Each archive is exactly what the log held when it was rotated.
TEST_F(ConfigCommandsThroughHost, InitMongoLogLimitsGovernTheRotation) {
    const std::string former(5000, 'f');
    const std::string path = dir.WriteFile("logs/rotated.log", former);
    const std::string xml = InitMongoLogXml(path, "4096", "1");
    EXPECT_THAT(Run("InitMongoLog", xml), IsEmpty());
    const std::string firstArchive = logging::testing::Gunzip(path + ".gz");
    EXPECT_TRUE(firstArchive.starts_with(former));
    EXPECT_THAT(firstArchive.substr(former.size()),
                HasSubstr("LOG: Initializing log file for process with PID"));
    EXPECT_THAT(testsupport::ReadFile(path), HasSubstr("LOG: Resuming log session"));

    // Reload until two more rotations happened; the content before each is kept.
    const std::string reload = testhost::HostArgsXml(kReloadXml, {{"path", dir / "nowhere.conf"}});
    std::vector<std::string> rotatedContents;
    for (int calls = 0; rotatedContents.size() < 2 && calls < 5000; ++calls) {
        const std::string before = testsupport::ReadFile(path);
        Run("TryReloadConfig", reload);
        if (std::filesystem::file_size(path) < before.size()) rotatedContents.push_back(before);
    }
    ASSERT_EQ(rotatedContents.size(), 2u);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "logs"))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_THAT(names, ElementsAre("rotated.1.log.gz", "rotated.log", "rotated.log.gz"));
    // Each archive is the content before the reload that rotated it plus the one line it wrote.
    const std::string archives[] = {logging::testing::Gunzip(dir / "logs/rotated.1.log.gz"),
                                    logging::testing::Gunzip(path + ".gz")};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(archives[i].starts_with(rotatedContents[i]));
        EXPECT_THAT(archives[i].substr(rotatedContents[i].size()),
                    HasSubstr("Config file not exists on path"));
        EXPECT_EQ(std::count(archives[i].begin() + rotatedContents[i].size(), archives[i].end(), '\n'), 1);
    }
}

// ---- inside this process: what the commands change

pqx::args_ptr_t Exec(command_handler_t handler, const pqx::args_ptr_t& input) {
    CMongoPluginInstance instance;
    return handler(input, instance);
}

class ReloadState : public ::testing::Test {
protected:
    ReloadState() : m_saved(GetPluginConfig()), m_savedTemp(GetDefaultTempDir()) {}
    ~ReloadState() override {
        SetPluginConfig(m_saved);
        SetDefaultTempDir(m_savedTemp);
    }

    bool Reload(const std::string& path) {
        auto input = pqx::CPQXCommandArgs::Create();
        input->SetString("filePath", path);
        return Exec(&ExecTryReloadConfig, input)->GetBoolean("isSuccess");
    }

    testsupport::TempDir dir{"zu_reload_state"};

private:
    SPluginConfig m_saved;
    std::string m_savedTemp;
};

TEST_F(ReloadState, AFailedReloadChangesNothing) {
    ZU_SKIP_UNLESS_ROOT();
    const std::string tempDir = dir / "certs";
    const std::string good = plugintest::InstallFile(
        dir, "good.conf",
        "isVerboseMongoDriverLogging=true\nprocessingBufferSizeMult=20\ntempDir=" + tempDir + "\n");
    ASSERT_TRUE(Reload(good));
    EXPECT_TRUE(GetPluginConfig().IsVerboseMongoDriverLogging());
    EXPECT_EQ(GetPluginConfig().GetProcessingBufferSizeMult(), 20);
    EXPECT_EQ(GetDefaultTempDir(), tempDir);

    const std::string refused =
        plugintest::InstallFile(dir, "refused.conf", "processingBufferSizeMult=7\n", "0600");
    const std::string unknownOption = plugintest::InstallFile(dir, "unknown.conf", "compression=zstd\n");
    for (const std::string& path : {dir / "missing.conf", refused, unknownOption}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(Reload(path));
        EXPECT_TRUE(GetPluginConfig().IsVerboseMongoDriverLogging());
        EXPECT_EQ(GetPluginConfig().GetProcessingBufferSizeMult(), 20);
        EXPECT_EQ(GetDefaultTempDir(), tempDir);
    }
}

TEST(InitMongoLogState, SetsTheGivenLimitsOrTheDefaults) {
    testsupport::TempDir dir("zu_init_mongo_log");
    struct limits_case_t {
        std::string file;
        std::optional<uint64_t> maxSize;
        std::optional<uint32_t> maxFiles;
        uint64_t expectedSize;
        int expectedCount;
    };
    const limits_case_t rows[] = {
        {"given.log", 4096, 3, 4096, 3},
        {"defaults.log", std::nullopt, std::nullopt, 15728640, 10},
        {"no_count_limit.log", 1 << 20, 4000000000u, 1 << 20, std::numeric_limits<int>::max()},
    };
    for (const limits_case_t& row : rows) {
        SCOPED_TRACE(row.file);
        auto input = pqx::CPQXCommandArgs::Create();
        input->SetString("logPath", dir / row.file);
        if (row.maxSize) input->SetUInt64("logMaxSize", *row.maxSize);
        if (row.maxFiles) input->SetUInt32("logMaxAgesNum", *row.maxFiles);
        EXPECT_TRUE(Exec(&ExecInitMongoLog, input)->Items().empty());
        EXPECT_EQ(logging::GetLogPath(), dir / row.file);
        const logging::SLogLimits limits = logging::log_t::Instance()->GetLimits();
        EXPECT_EQ(limits.maxSize, row.expectedSize);
        EXPECT_EQ(limits.maxCount, row.expectedCount);
    }
}

}  // namespace
}  // namespace mongo
