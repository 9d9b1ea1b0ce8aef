// Loading the plug-in configuration file: every case of the file's checks and contents, with
// the record, the temporary folder, the host log and the "mongo_lib" lines it leaves.

#include "plugin/mongo/plugin_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "logging/log_capture.h"
#include "plugin/mongo/host_log.h"
#include "tests/host/host_log_recorder.h"
#include "tests/host/plugin_test_support.h"

namespace mongo {
namespace {

using testhost::host_log_recorder_t;
using testhost::log_line_t;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// How a row makes its file.
enum class file_kind_t { none, installed, directory, fifo, symlink };

struct config_case_t {
    const char* name = "";
    file_kind_t kind = file_kind_t::none;
    std::string content = "";
    std::string mode = "0644";
    std::string owner = "root";
    std::string group = "root";
    bool loaded = false;
    // The record and folder afterwards; every row starts from {true, 30} and "/preset".
    bool verbose = true;
    uint16_t mult = 30;
    std::string tempDir = "/preset";
    // Texts the "mongo_lib" lines must hold ("<path>" is the file's path). "<dir>" in the content
    // and the folder is the test's folder.
    std::vector<std::string> logTexts = {};
};

void PrintTo(const config_case_t& row, std::ostream* out) {
    *out << row.name;
}

// Fills "<token>" in a row's text.
std::string Fill(std::string text, const std::string& token, const std::string& value) {
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
        text.replace(at, token.size(), value);
    return text;
}

class PluginConfigFile : public ::testing::TestWithParam<config_case_t> {
protected:
    void SetUp() override {
        ZU_SKIP_UNLESS_ROOT();
        mongo::SetHostLog(&host_log_recorder_t::Primary);
        host_log_recorder_t::Instance().Clear();
        record = SPluginConfig{true, 30};
        SetDefaultTempDir("/preset");
    }

    // The file of the row, at dir/"plugin.conf".
    std::string MakeFile(const config_case_t& row) {
        const std::string path = dir / "plugin.conf";
        switch (row.kind) {
            case file_kind_t::none:
                break;
            case file_kind_t::installed:
                plugintest::InstallFile(dir, "plugin.conf", Fill(row.content, "<dir>", dir.Path().string()),
                                        row.mode, row.owner, row.group);
                break;
            case file_kind_t::directory:
                std::filesystem::create_directory(path);
                break;
            case file_kind_t::fifo:
                EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0);
                break;
            case file_kind_t::symlink:
                plugintest::InstallFile(dir, "target.conf", row.content, row.mode, row.owner, row.group);
                std::filesystem::create_symlink(dir / "target.conf", path);
                break;
        }
        return path;
    }

    testsupport::TempDir dir{"zu_config"};
    SPluginConfig record;
};

TEST_P(PluginConfigFile, LoadsOrRefusesAsAWhole) {
    const config_case_t& row = GetParam();
    const std::string path = MakeFile(row);
    logging::log_capture_t capture;

    EXPECT_EQ(LoadPluginConfig(record, path), row.loaded);
    EXPECT_EQ(record.IsVerboseMongoDriverLogging(), row.verbose);
    EXPECT_EQ(record.GetProcessingBufferSizeMult(), row.mult);
    EXPECT_EQ(GetDefaultTempDir(), Fill(row.tempDir, "<dir>", dir.Path().string()));

    // The host hears of a load only when it worked; why a file was refused goes to "mongo_lib".
    if (row.loaded)
        EXPECT_THAT(host_log_recorder_t::Instance().Lines(),
                    ElementsAre(log_line_t{2, "Config loaded from [" + path + "]"}));
    else
        EXPECT_THAT(host_log_recorder_t::Instance().Lines(), IsEmpty());
    const std::string logged = capture.GetText();
    for (const std::string& text : row.logTexts)
        EXPECT_THAT(logged, HasSubstr(Fill(text, "<path>", path)));
    if (row.logTexts.empty()) {
        EXPECT_EQ(logged, "");
    }
}

const std::string kRefused = "WARN|Failed to load config from file [<path>].";
const std::string kBadPermissions = "Failed to validate file permissions for [<path>].";

INSTANTIATE_TEST_SUITE_P(
    Rows, PluginConfigFile,
    ::testing::Values(
        config_case_t{.name = "Missing",
                      .kind = file_kind_t::none,
                      .logTexts = {"mongo_lib| Config file not exists on path [<path>]."}},
        config_case_t{
            .name = "AllThreeOptions",
            .kind = file_kind_t::installed,
            .content = "isVerboseMongoDriverLogging=false\nprocessingBufferSizeMult=20\ntempDir=<dir>/t\n",
            .loaded = true,
            .verbose = false,
            .mult = 20,
            .tempDir = "<dir>/t"},
        // Options the file lacks are reset to their defaults; the folder has none and stays.
        config_case_t{.name = "OnlyTheMultiplier",
                      .kind = file_kind_t::installed,
                      .content = "processingBufferSizeMult=20\n",
                      .loaded = true,
                      .verbose = false,
                      .mult = 20},
        config_case_t{.name = "EmptyFile",
                      .kind = file_kind_t::installed,
                      .content = "",
                      .loaded = true,
                      .verbose = false,
                      .mult = 12},
        config_case_t{.name = "VerboseOn",
                      .kind = file_kind_t::installed,
                      .content = "# the driver's traffic\nisVerboseMongoDriverLogging = true\n",
                      .loaded = true,
                      .verbose = true,
                      .mult = 12},
        config_case_t{.name = "OwnerOnlyMode",
                      .kind = file_kind_t::installed,
                      .content = "processingBufferSizeMult=20\n",
                      .mode = "0600",
                      .logTexts = {kRefused, "Wrong file permissions [100600].", kBadPermissions}},
        config_case_t{.name = "ExecutableMode",
                      .kind = file_kind_t::installed,
                      .content = "processingBufferSizeMult=20\n",
                      .mode = "0755",
                      .logTexts = {kRefused, "Wrong file permissions [100755].", kBadPermissions}},
        config_case_t{.name = "OtherOwner",
                      .kind = file_kind_t::installed,
                      .content = "processingBufferSizeMult=20\n",
                      .owner = "65534",
                      .logTexts = {kRefused, "Wrong file owner user [65534].", kBadPermissions}},
        config_case_t{.name = "OtherGroup",
                      .kind = file_kind_t::installed,
                      .content = "processingBufferSizeMult=20\n",
                      .group = "65534",
                      .logTexts = {kRefused, "Wrong file owner group [65534].", kBadPermissions}},
        config_case_t{.name = "UnknownOption",
                      .kind = file_kind_t::installed,
                      .content = "processingBufferSizeMult=20\nretries=3\n",
                      .logTexts = {kRefused, "unrecognised option 'retries'"}},
        config_case_t{
            .name = "MultiplierAbove16Bits",
            .kind = file_kind_t::installed,
            .content = "processingBufferSizeMult=70000\n",
            .logTexts = {kRefused,
                         "the argument ('70000') for option 'processingBufferSizeMult' is invalid"}},
        // Boost alone would read -1 as 65535.
        config_case_t{
            .name = "NegativeMultiplier",
            .kind = file_kind_t::installed,
            .content = "processingBufferSizeMult=-1\n",
            .logTexts = {kRefused, "the argument ('-1') for option 'processingBufferSizeMult' is invalid"}},
        config_case_t{.name = "LargestMultiplier",
                      .kind = file_kind_t::installed,
                      .content = "processingBufferSizeMult=65535\n",
                      .loaded = true,
                      .verbose = false,
                      .mult = 65535},
        config_case_t{.name = "NotABoolean",
                      .kind = file_kind_t::installed,
                      .content = "isVerboseMongoDriverLogging=sometimes\n",
                      .logTexts = {kRefused, "isVerboseMongoDriverLogging"}},
        config_case_t{.name = "LineWithoutEqualsSign",
                      .kind = file_kind_t::installed,
                      .content = "processingBufferSizeMult\n",
                      .logTexts = {kRefused}},
        config_case_t{.name = "Directory",
                      .kind = file_kind_t::directory,
                      .logTexts = {kRefused, "Target path is not a regular file."}},
        // Refused at once, not waited on for a writer.
        config_case_t{.name = "Fifo",
                      .kind = file_kind_t::fifo,
                      .logTexts = {kRefused, "Target path is not a regular file."}},
        // The file behind the link is the one checked and read.
        config_case_t{.name = "LinkToAGoodFile",
                      .kind = file_kind_t::symlink,
                      .content = "processingBufferSizeMult=20\n",
                      .loaded = true,
                      .verbose = false,
                      .mult = 20},
        config_case_t{.name = "LinkToARefusedFile",
                      .kind = file_kind_t::symlink,
                      .content = "processingBufferSizeMult=20\n",
                      .mode = "0666",
                      .logTexts = {kRefused, "Wrong file permissions [100666]."}}),
    [](const ::testing::TestParamInfo<config_case_t>& info) { return std::string(info.param.name); });

// Holds the thread whose host log line is the given text until released; other lines pass. One
// at a time: the host log callback is a plain function, so it finds the hold through s_current.
class held_log_line_t {
public:
    explicit held_log_line_t(std::string text) : m_text(std::move(text)) {
        s_current.store(this);
        mongo::SetHostLog(&Log);
    }
    ~held_log_line_t() {
        Release();
        mongo::SetHostLog(&host_log_recorder_t::Primary);
        s_current.store(nullptr);
    }
    held_log_line_t(const held_log_line_t&) = delete;
    held_log_line_t& operator=(const held_log_line_t&) = delete;

    void WaitUntilHeld() { m_reached.wait(); }
    void Release() {
        if (!m_released.try_wait()) m_released.count_down();
    }

private:
    static void Log(int32_t, const char* text) {
        held_log_line_t* hold = s_current.load();
        if (hold == nullptr || text != hold->m_text) return;
        hold->m_reached.count_down();
        hold->m_released.wait();
    }

    static inline std::atomic<held_log_line_t*> s_current{nullptr};
    const std::string m_text;
    std::latch m_reached{1};  // the held line came once; a second would be the test's own fault
    std::latch m_released{1};
};

// Two reloads of the shared settings at once (two instances, or ZuInitPlugin beside
// "TryReloadConfig") leave the record and the folder of one file, whatever their order: the first
// load is held at its host log line, after it has read its file, while the second runs whole.
TEST(PluginConfigReloads, TwoAtOnceLeaveTheSettingsOfOneFile) {
    ZU_SKIP_UNLESS_ROOT();
    testsupport::TempDir dir{"zu_config"};
    const std::string first =
        plugintest::InstallFile(dir, "first.conf", "processingBufferSizeMult=20\ntempDir=/first\n");
    const std::string second =
        plugintest::InstallFile(dir, "second.conf", "processingBufferSizeMult=30\ntempDir=/second\n");
    const SPluginConfig savedRecord = GetPluginConfig();
    const std::string savedFolder = GetDefaultTempDir();
    {
        held_log_line_t held("Config loaded from [" + first + "]");
        std::thread firstLoad([&] { EXPECT_TRUE(LoadPluginConfig(first)); });
        held.WaitUntilHeld();
        EXPECT_TRUE(LoadPluginConfig(second));
        held.Release();
        firstLoad.join();
    }
    const std::pair<uint16_t, std::string> settings{GetPluginConfig().GetProcessingBufferSizeMult(),
                                                    GetDefaultTempDir()};
    SetPluginConfig(savedRecord);
    SetDefaultTempDir(savedFolder);
    EXPECT_THAT(settings, ::testing::AnyOf(::testing::Pair(20, "/first"), ::testing::Pair(30, "/second")));
}

TEST(PluginConfigPath, DefaultsToTheFileInEtc) {
    plugintest::scoped_env_t unset("ZU_MONGOPLG_CONFIG", "");
    EXPECT_EQ(GetPluginConfigPath(), "/etc/orselagent_mongoplg.conf");
    plugintest::scoped_env_t set("ZU_MONGOPLG_CONFIG", "/srv/plugin.conf");
    EXPECT_EQ(GetPluginConfigPath(), "/srv/plugin.conf");
}

TEST(PluginConfigDefaults, RecordAndFolderStartWithTheirDefaults) {
    EXPECT_FALSE(GetPluginConfig().IsVerboseMongoDriverLogging());
    EXPECT_EQ(GetPluginConfig().GetProcessingBufferSizeMult(), 12);
    EXPECT_EQ(GetDefaultTempDir(), "/tmp/orselmongo");
}

}  // namespace
}  // namespace mongo
