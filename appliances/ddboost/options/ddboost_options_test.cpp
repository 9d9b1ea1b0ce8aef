#include "appliances/ddboost/options/ddboost_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appliances/ddboost/testing/log_tails.h"
#include "core/util/singleton_manager.h"
#include "logging/log_capture.h"
#include "tests/support/temp_dir.h"
#include "threads/config/agent_config_path.h"

namespace ddboost {
namespace {

// Every value as "key=value", booleans as 1 or 0, block sizes in bytes, in the keys' order.
std::vector<std::string> Values(const CDDBoostOptions& o) {
    const auto field = [](const char* key, auto value) {
        return std::string(key) + "=" + std::to_string(value);
    };
    return {
        field("DDBoostLogLevel", o.GetLogLevel()),
        field("DDBoostRetryCount", o.GetRetryCount()),
        field("DDBoostRetryOpenFileCount", o.GetRetryOpenFileCount()),
        field("DDBoostRetryWaitSec", o.GetRetryWaitSec()),
        field("DDBoostOperationTimeoutSec", o.GetOperationTimeoutSec()),
        field("DDBoostDspReopenFileDisable", o.GetDspReopenFileDisable()),
        field("DDBoostDspCheckFreqGb", o.GetDspCheckFreqGb()),
        field("DDBoostMultiReadThreadCount", o.GetMultiReadThreadCount()),
        field("DDBoostMultiReadBlockSize", o.GetMultiReadBlockSize()),
        field("DDBoostSkipInvalidSymbolsEnable", o.GetSkipInvalidSymbolsEnable()),
        field("DDBoostMaxConnectionsCount", o.GetMaxConnectionsCount()),
        field("DDBoostLogMaxConnectionsLimitExceeded", o.GetLogMaxConnectionsLimitExceeded()),
        field("DDBoostCheckConnectionTimeoutSec", o.GetCheckConnectionTimeoutSec()),
        field("DDBoostFileConnectionStatsLoggingEnabled", o.GetFileConnectionStatsLoggingEnabled()),
        field("DDBoostStgKeepAliveTimeoutSec", o.GetStgKeepAliveTimeoutSec()),
        field("DDBoostReopenWriteFileOnTouchEnabled", o.GetReopenWriteFileOnTouchEnabled()),
        field("DDBoostReopenWriteFileOnTouchIntervalSec", o.GetReopenWriteFileOnTouchIntervalSec()),
        field("DDBoostMaxReadBlockSize", o.GetMaxReadBlockSize()),
        field("DDBoostCachedConnectionReopenTimeoutSec", o.GetCachedConnectionReopenTimeoutSec()),
        field("DDBoostIsReadAheadForceDisabled", o.GetIsReadAheadForceDisabled()),
        field("DDBoostFileCommanderConnectionPoolSize", o.GetFileCommanderConnectionPoolSize()),
    };
}

const std::vector<std::string> kDefaults = {
    "DDBoostLogLevel=2",
    "DDBoostRetryCount=0",
    "DDBoostRetryOpenFileCount=10",
    "DDBoostRetryWaitSec=5",
    "DDBoostOperationTimeoutSec=1200",
    "DDBoostDspReopenFileDisable=0",
    "DDBoostDspCheckFreqGb=2",
    "DDBoostMultiReadThreadCount=32",
    "DDBoostMultiReadBlockSize=1048576",
    "DDBoostSkipInvalidSymbolsEnable=1",
    "DDBoostMaxConnectionsCount=120",
    "DDBoostLogMaxConnectionsLimitExceeded=0",
    "DDBoostCheckConnectionTimeoutSec=60",
    "DDBoostFileConnectionStatsLoggingEnabled=0",
    "DDBoostStgKeepAliveTimeoutSec=900",
    "DDBoostReopenWriteFileOnTouchEnabled=0",
    "DDBoostReopenWriteFileOnTouchIntervalSec=3600",
    "DDBoostMaxReadBlockSize=1048576",
    "DDBoostCachedConnectionReopenTimeoutSec=300",
    "DDBoostIsReadAheadForceDisabled=0",
    "DDBoostFileCommanderConnectionPoolSize=120",
};

std::vector<std::string> DefaultsWith(const std::vector<std::string>& changed) {
    std::vector<std::string> values = kDefaults;
    for (const std::string& change : changed) {
        const std::string key = change.substr(0, change.find('='));
        bool found = false;
        for (std::string& value : values)
            if (value.substr(0, value.find('=')) == key) value = change, found = true;
        EXPECT_TRUE(found) << key;
    }
    return values;
}

class DDBoostOptionsTest : public ::testing::Test {
protected:
    ~DDBoostOptionsTest() override {
        lin::SetAgentConfigPath("");
        util::CSingletonManager::RemoveSingleton<CDDBoostOptions>();
    }
    testsupport::TempDir m_dir{"ddbopts"};
};

TEST_F(DDBoostOptionsTest, LoadingFromTheAgentConfiguration) {
    struct load_case_t {
        const char* what;
        const char* file;                 // nullptr: no file at all
        std::vector<std::string> values;  // changed from the defaults
        std::vector<std::string> lines;   // "Non-default option" lines
        std::vector<std::string> warnings;
    };
    const std::vector<load_case_t> cases = {
        {"no file", nullptr, {}, {}, {}},
        {"no key of ours", "AgentMaxLogSize=10\n", {}, {}, {}},
        {"a key set to its default is still logged",
         "DDBoostRetryCount=0\n",
         {},
         {"Non-default option 'DDBoostRetryCount': 0"},
         {}},
        {"kilobytes become bytes, keys in any case",
         "ddboostmaxreadblocksizekb=64\nDDBoostMultiReadBlockSizeKb=4194303\n",
         {"DDBoostMaxReadBlockSize=65536", "DDBoostMultiReadBlockSize=4294966272"},
         {"Non-default option 'DDBoostMultiReadBlockSizeKb': 4194303",
          "Non-default option 'DDBoostMaxReadBlockSizeKb': 64"},
         {}},
        {"booleans logged as 1 or 0",
         "DDBoostSkipInvalidSymbolsEnable=0\nDDBoostIsReadAheadForceDisabled=yes\n",
         {"DDBoostSkipInvalidSymbolsEnable=0", "DDBoostIsReadAheadForceDisabled=1"},
         {"Non-default option 'DDBoostSkipInvalidSymbolsEnable': 0",
          "Non-default option 'DDBoostIsReadAheadForceDisabled': 1"},
         {}},
        {"block sizes whose bytes do not fit or are zero keep their defaults",
         "DDBoostMaxReadBlockSizeKb=4194304\nDDBoostMultiReadBlockSizeKb=0\nDDBoostRetryWaitSec=1\n",
         {"DDBoostRetryWaitSec=1"},
         {"Non-default option 'DDBoostRetryWaitSec': 1"},
         {"Option 'DDBoostMultiReadBlockSizeKb' value 0 is out of range (1 to 4194303 KB). The default 1024 "
          "KB is "
          "used.",
          "Option 'DDBoostMaxReadBlockSizeKb' value 4194304 is out of range (1 to 4194303 KB). The default "
          "1024 KB "
          "is used."}},
        {"every other key",
         "DDBoostLogLevel=4\nDDBoostRetryCount=3\nDDBoostRetryOpenFileCount=1\nDDBoostOperationTimeoutSec="
         "60\n"
         "DDBoostDspReopenFileDisable=1\nDDBoostDspCheckFreqGb=8\nDDBoostMultiReadThreadCount=4\n"
         "DDBoostMaxConnectionsCount=7\nDDBoostLogMaxConnectionsLimitExceeded=on\n"
         "DDBoostCheckConnectionTimeoutSec=9\nDDBoostFileConnectionStatsLoggingEnabled=true\n"
         "DDBoostStgKeepAliveTimeoutSec=11\nDDBoostReopenWriteFileOnTouchEnabled=1\n"
         "DDBoostReopenWriteFileOnTouchIntervalSec=12\nDDBoostCachedConnectionReopenTimeoutSec=13\n"
         "DDBoostFileCommanderConnectionPoolSize=14\n",
         {"DDBoostLogLevel=4", "DDBoostRetryCount=3", "DDBoostRetryOpenFileCount=1",
          "DDBoostOperationTimeoutSec=60", "DDBoostDspReopenFileDisable=1", "DDBoostDspCheckFreqGb=8",
          "DDBoostMultiReadThreadCount=4", "DDBoostMaxConnectionsCount=7",
          "DDBoostLogMaxConnectionsLimitExceeded=1", "DDBoostCheckConnectionTimeoutSec=9",
          "DDBoostFileConnectionStatsLoggingEnabled=1", "DDBoostStgKeepAliveTimeoutSec=11",
          "DDBoostReopenWriteFileOnTouchEnabled=1", "DDBoostReopenWriteFileOnTouchIntervalSec=12",
          "DDBoostCachedConnectionReopenTimeoutSec=13", "DDBoostFileCommanderConnectionPoolSize=14"},
         {"Non-default option 'DDBoostLogLevel': 4", "Non-default option 'DDBoostRetryCount': 3",
          "Non-default option 'DDBoostRetryOpenFileCount': 1",
          "Non-default option 'DDBoostOperationTimeoutSec': 60",
          "Non-default option 'DDBoostDspReopenFileDisable': 1",
          "Non-default option 'DDBoostDspCheckFreqGb': 8",
          "Non-default option 'DDBoostMultiReadThreadCount': 4",
          "Non-default option 'DDBoostMaxConnectionsCount': 7",
          "Non-default option 'DDBoostLogMaxConnectionsLimitExceeded': 1",
          "Non-default option 'DDBoostCheckConnectionTimeoutSec': 9",
          "Non-default option 'DDBoostFileConnectionStatsLoggingEnabled': 1",
          "Non-default option 'DDBoostStgKeepAliveTimeoutSec': 11",
          "Non-default option 'DDBoostReopenWriteFileOnTouchEnabled': 1",
          "Non-default option 'DDBoostReopenWriteFileOnTouchIntervalSec': 12",
          "Non-default option 'DDBoostCachedConnectionReopenTimeoutSec': 13",
          "Non-default option 'DDBoostFileCommanderConnectionPoolSize': 14"},
         {}},
    };
    for (const load_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = c.file ? m_dir.WriteFile("OrselAgentConfig", c.file) : (m_dir / "absent");
        lin::SetAgentConfigPath(path);
        logging::log_capture_t capture;
        const CDDBoostOptions options;
        EXPECT_EQ(Values(options), DefaultsWith(c.values));
        EXPECT_EQ(testing::LogTails(capture, "Non-default option"), c.lines);
        EXPECT_EQ(testing::LogTails(capture, "Option '"), c.warnings);
        // The trace ends quietly.
        EXPECT_EQ(testing::LogTails(capture, "Loading DDBoost registry options"),
                  std::vector<std::string>{"Loading DDBoost registry options"});
    }
}

TEST_F(DDBoostOptionsTest, TheProcessWideOptionsAreReadOnce) {
    lin::SetAgentConfigPath(m_dir.WriteFile("OrselAgentConfig", "DDBoostRetryCount=4\n"));
    boost::shared_ptr<CDDBoostOptions> first = CDDBoostOptions::Instance();
    m_dir.WriteFile("OrselAgentConfig", "DDBoostRetryCount=9\n");
    EXPECT_EQ(CDDBoostOptions::Instance(), first);
    EXPECT_EQ(first->GetRetryCount(), 4u);
    logging::log_capture_t capture;
    util::CSingletonManager::RemoveSingleton<CDDBoostOptions>();
    first.reset();
    EXPECT_EQ(testing::LogTails(capture, "Destroying CDDBoostOptions"),
              std::vector<std::string>{"Destroying CDDBoostOptions"});
    EXPECT_EQ(CDDBoostOptions::Instance()->GetRetryCount(), 9u);
}

}  // namespace
}  // namespace ddboost
