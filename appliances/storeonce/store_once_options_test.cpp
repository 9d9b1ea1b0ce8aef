/*
 * Checks which values and log lines come out of constructing the options from a given
 * configuration text. The fixture's Load writes the text to a temporary file, points the
 * process-wide configuration path at it, constructs the options under a log capture and returns
 * the lines of the storeonce section. The tests then compare those lines exactly or query the
 * getters. Each Load replaces the fixture's options object, so a pointer from an earlier call must
 * not be used after the next one.
 */
#include "appliances/storeonce/store_once_options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "logging/log_capture.h"
#include "logging/test_support.h"
#include "tests/support/temp_dir.h"
#include "threads/config/agent_config_path.h"

namespace {

class StoreOnceOptionsTest : public testing::Test {
protected:
    // The configuration path outlives the test, so it is replaced here. The body of a destructor
    // runs before the members are destroyed, so this happens while m_dir still exists.
    ~StoreOnceOptionsTest() override { lin::SetAgentConfigPath(std::string()); }

    // A null config stands for an absent file: the path is set to missing.conf, which is never
    // written.
    std::vector<std::string> Load(const std::string* config, storeonce::CStoreOnceOptions*& out) {
        // The path has to be set before the options are constructed, because the constructor is
        // what reads the file.
        lin::SetAgentConfigPath(config ? m_dir.WriteFile("agent.conf", *config) : m_dir / "missing.conf");
        logging::log_capture_t capture;
        m_options = std::make_unique<storeonce::CStoreOnceOptions>();
        // Not an owning pointer; m_options keeps the object alive until the next Load or the end
        // of the test.
        out = m_options.get();
        std::vector<std::string> lines;
        // Keeps only lines that begin with "storeonce| " and cuts off those 11 characters. Lines
        // of other sections, such as the configuration reader's complaint about a bad value, are
        // dropped.
        for (const auto& tail : logging::testing::LineTails(capture.GetLines()))
            if (tail.rfind("storeonce| ", 0) == 0) lines.push_back(tail.substr(11));
        return lines;
    }

    testsupport::TempDir m_dir{"so-options"};
    std::unique_ptr<storeonce::CStoreOnceOptions> m_options;
};

// The expected values are written out as literals rather than taken from the class constants, so
// changing a coded default fails here until the test is changed too.
void ExpectDefaults(const storeonce::CStoreOnceOptions& o) {
    EXPECT_EQ(o.GetLogLevel(), 5u);
    EXPECT_EQ(o.GetMaxLogfileSize(), 10485760u);
    EXPECT_EQ(o.GetCommandPort(), 9387);
    EXPECT_EQ(o.GetDataPort(), 9388);
    EXPECT_EQ(o.GetClientVersion(), "RHEL_x64_2025-01-16T11.56.52_4.3.9-2426.20");
    EXPECT_TRUE(o.IsClientVersionCheckEnabled());
    EXPECT_FALSE(o.IsRetryDataConnectionOnErrServerOffline());
    EXPECT_FALSE(o.IsRetryCmdConnectionOnNoDevicesDiscovered());
    EXPECT_FALSE(o.IsLowBandwidthMode());
    EXPECT_EQ(o.GetPayloadChecksumsDisabled(), 2);
    EXPECT_EQ(o.GetBodyPayloadCompressionDisabled(), 2);
    EXPECT_EQ(o.GetRetryCount(), 33);
    EXPECT_EQ(o.GetRetryCountForFSOperation(), 10);
    EXPECT_EQ(o.GetWriteDataBufferSize(), 20971520);
    EXPECT_EQ(o.GetReadDataBufferSize(), 20971520);
    EXPECT_EQ(o.GetPreferredDedupMode(), 1);
    EXPECT_TRUE(o.IsInvalidSymbolsCheckEnabled());
    EXPECT_EQ(o.GetTestConnectionTimeoutSec(), 20u);
    EXPECT_EQ(o.GetCmdConnectionTimeoutSec(), 300u);
    // The default is 3600 seconds, and the getter answers in milliseconds.
    EXPECT_EQ(o.GetDataConnectionPoolWaitTimeoutMs(), 3600000u);
    EXPECT_TRUE(o.IsReadFromParentDisabled());
    EXPECT_EQ(o.GetTcpSocketTimeoutMs(), 0u);
    EXPECT_EQ(o.GetDllPath(), L"/opt/orsel/transport/storeonce");
    EXPECT_EQ(o.GetStoreListPageSize(), 20u);
    EXPECT_EQ(o.GetCopyJobListPageSize(), 250u);
    EXPECT_EQ(o.GetObjectListPageSize(), 500u);
}

// Runs a file with only foreign keys and then no file at all. The exact comparison means that any
// further storeonce line, for either input, fails the test.
TEST_F(StoreOnceOptionsTest, WithoutStoreOnceKeysOrWithoutAFileTheDefaultsHold) {
    storeonce::CStoreOnceOptions* options = nullptr;
    const std::string unrelated = "AgentMaxLogSize=100\nSomethingElse=yes\n";
    EXPECT_EQ(Load(&unrelated, options), std::vector<std::string>{"Loading registry options."});
    ExpectDefaults(*options);
    EXPECT_EQ(Load(nullptr, options), std::vector<std::string>{"Loading registry options."});
    ExpectDefaults(*options);
}

// A present key gives one line; a value that also differs from the default gives a second one, but
// only for the keys that Load passes to ReportChanged.
TEST_F(StoreOnceOptionsTest, PresentKeysAreReportedAndChangedValuesOnceMore) {
    struct SCase {
        std::string config;
        std::vector<std::string> lines;
    };
    // Expected lines stand in the order in which Load reads the keys. Log level 5 gives one line
    // and 7 gives two; in the pair of switches, 1 gives two lines and 2, the default, gives one.
    // The "yes" row shows that the converted value is logged, not the text from the file.
    const std::vector<SCase> cases = {
        {"StoreOnceLogLevel=5", {"Non-default option 'StoreOnceLogLevel': 5"}},
        {"StoreOnceLogLevel=7", {"Non-default option 'StoreOnceLogLevel': 7", "StoreOnceLogLevel: 7"}},
        {"StoreOnceMaxLogfileSize=1024",
         {"Non-default option 'StoreOnceMaxLogfileSize': 1024", "StoreOnceMaxLogfileSize: 1024"}},
        {"PayloadChecksumsDisabled=1\nBodyPayloadCompressionDisabled=2",
         {"Non-default option 'PayloadChecksumsDisabled': 1", "PayloadChecksumsDisabled: 1",
          "Non-default option 'BodyPayloadCompressionDisabled': 2"}},
        {"ReadDataBufferSize=4096",
         {"Non-default option 'ReadDataBufferSize': 4096", "ReadDataBufferSize: 4096"}},
        {"StoreDisableClientVersionCheck=yes", {"Non-default option 'StoreDisableClientVersionCheck': true"}},
        // a value the reader cannot take is absent (the reader logs on its own section)
        {"StoreOnceLogLevel=lots", {}},
    };
    for (const SCase& c : cases) {
        storeonce::CStoreOnceOptions* options = nullptr;
        std::vector<std::string> expected{"Loading registry options."};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(Load(&c.config, options), expected) << c.config;
    }
}

// The values differ from the defaults, so a key that failed to reach its field would show.
// RetryCount=0 proves that zero counts as a value and does not fall back to 33. The two "Disable"
// keys come out inverted, since their getters ask whether the check is enabled.
TEST_F(StoreOnceOptionsTest, ValuesReachTheirGetters) {
    storeonce::CStoreOnceOptions* options = nullptr;
    const std::string config =
        "StoreDisableClientVersionCheck=yes\nStoreOnceDataConnectionPoolWaitTimeoutSec=10\n"
        "StoreOnceClientVersion=v1\nRetryCount=0\nStoreOnceDisableInvalidSymbolsCheck=on\n"
        "StoreOnceReadFromParentDisabled=false\nUseLowBandwithMode=true\nStoreOnceCommandPort=1234\n"
        "StoreOnceTcpSocketTimeoutMs=250\n";
    Load(&config, options);
    EXPECT_FALSE(options->IsClientVersionCheckEnabled());
    EXPECT_EQ(options->GetDataConnectionPoolWaitTimeoutMs(), 10000u);
    EXPECT_EQ(options->GetClientVersion(), "v1");
    EXPECT_EQ(options->GetRetryCount(), 0);
    EXPECT_FALSE(options->IsInvalidSymbolsCheckEnabled());
    EXPECT_FALSE(options->IsReadFromParentDisabled());
    EXPECT_TRUE(options->IsLowBandwidthMode());
    EXPECT_EQ(options->GetCommandPort(), 1234);
    EXPECT_EQ(options->GetTcpSocketTimeoutMs(), 250u);
}

TEST_F(StoreOnceOptionsTest, ThePoolWaitIsHeldAtTheLargest32BitValue) {
    storeonce::CStoreOnceOptions* options = nullptr;
    // The first two rows sit on either side of the limit: 4294967 seconds still fit as 4294967000
    // ms, while one second more would be 4294968000 and is capped. The third is the largest input
    // the field can hold.
    for (const auto& [seconds, ms] : std::vector<std::pair<std::string, uint32_t>>{
             {"4294967", 4294967000u}, {"4294968", 4294967295u}, {"4294967295", 4294967295u}, {"0", 0u}}) {
        const std::string config = "StoreOnceDataConnectionPoolWaitTimeoutSec=" + seconds;
        Load(&config, options);
        EXPECT_EQ(options->GetDataConnectionPoolWaitTimeoutMs(), ms) << seconds;
    }
}

TEST_F(StoreOnceOptionsTest, SetDllPathReplacesTheDirectoryAndSaysSo) {
    storeonce::CStoreOnceOptions* options = nullptr;
    Load(nullptr, options);
    // Created after Load, so the capture sees what the setter logs and not the lines from loading.
    logging::log_capture_t capture;
    options->SetDllPath(L"/srv/catalyst");
    EXPECT_EQ(options->GetDllPath(), L"/srv/catalyst");
    EXPECT_THAT(logging::testing::LineTails(capture.GetLines()),
                testing::Contains("storeonce| Dll path was changed. New path [/srv/catalyst]"));
}

}  // namespace
