#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "io/testing/failure_of.h"
#include "logging/log_capture.h"
#include "options/agent/agent_options.h"
#include "options/agent/testing/option_text.h"
#include "tests/support/temp_dir.h"
#include "threads/config/agent_config_path.h"

namespace {

using agenttest::Show;
using iotest::FailureOf;

// The secrets the tests hand over; no log line may ever show them.
const char* const kPasswords[] = {"S3cr3t-Pa55", "hunter2-on-the-wire"};

std::map<std::string, std::string> Members(const CAgentOptions& options) {
    std::map<std::string, std::string> members;
    options.VisitOptions([&](const char* key, const auto& value) { members.emplace(key, Show(value)); });
    return members;
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Loads the options from a file of the test's own and checks the log of every test for the
// passwords it used.
class AgentOptionsLoadTest : public ::testing::Test {
protected:
    ~AgentOptionsLoadTest() override { lin::SetAgentConfigPath(""); }

    void TearDown() override {
        const std::string log = m_capture.GetText();
        for (const char* password : kPasswords)
            EXPECT_EQ(log.find(password), std::string::npos) << "the log shows a password:\n" << log;
    }

    // The lines written from now on.
    std::vector<std::string> LoadFrom(CAgentOptions& options, const std::string& content) {
        const std::string path = m_dir.WriteFile("OrselAgentConfig", content);
        lin::SetAgentConfigPath(path);
        return Run([&] { options.Load(); });
    }

    std::vector<std::string> Run(const std::function<void()>& action) {
        const size_t before = m_capture.GetLines().size();
        action();
        const std::vector<std::string> all = m_capture.GetLines();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    }

    testsupport::TempDir m_dir{"agentopts"};
    logging::log_capture_t m_capture;
};

// The lines, each reduced to the given endings where it ends in one of them; checks the order.
void ExpectLines(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
    ASSERT_EQ(lines.size(), expected.size()) << ::testing::PrintToString(lines);
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(EndsWith(lines[i], expected[i]))
            << "line " << i << ": " << lines[i] << "\nwanted: " << expected[i];
}

TEST_F(AgentOptionsLoadTest, FixtureFiles) {
    const std::string splitWarning = "Invalid registry option value CloudStgCompressionSplitThreshold: ";
    struct load_case_t {
        const char* what;
        std::string file;
        std::map<std::string, std::string> changed;  // members that differ from their defaults
        std::vector<std::string> lines;              // after "Loading options."
    };
    const std::vector<load_case_t> cases = {
        {"no key of the list", "# nothing here\nSomeoneElsesKey=1\n", {}, {}},
        {"upload stop time-out raised to its floor",
         "MaxUploadStopTimeoutMs=5000\n",
         {{"MaxUploadStopTimeoutMs", "10000"}},
         {"MAX UPLOAD TIMEOUT (ms): 5000"}},
        {"session await time-out at its floor",
         "SrvSessionConnAwaitTimeoutMs=600000\n",
         {{"SrvSessionConnAwaitTimeoutMs", "600000"}},
         {"SERVER SESSIONS AWAIT TIMEOUT (ms): 600000"}},
        {"session await time-out below its floor",
         "SrvSessionConnAwaitTimeoutMs=1000\n",
         {{"SrvSessionConnAwaitTimeoutMs", "600000"}},
         {"SERVER SESSIONS AWAIT TIMEOUT (ms): 1000"}},
        {"oversize limit in GiB",
         "StgOversizeGbLimit=2\n",
         {{"StgOversizeMbLimit", "2048"}},
         {"Non-default option 'StgOversizeGbLimit': 2"}},
        {"oversize limit in MiB wins",
         "StgOversizeGbLimit=2\nStgOversizeMbLimit=100\n",
         {{"StgOversizeMbLimit", "100"}},
         {"Non-default option 'StgOversizeMbLimit': 100"}},
        {"oversize limit whose MiB form does not fit",
         "StgOversizeGbLimit=2097152\n",
         {},
         {"Non-default option 'StgOversizeGbLimit': 2097152",
          "WARN|Invalid registry option value StgOversizeGbLimit: 2097152. The limit in MiB does not fit; it "
          "stays "
          "'15728640' MiB."}},
        {"split threshold below 256",
         "CloudStgCompressionSplitThreshold=255\n",
         {},
         {"Non-default option 'CloudStgCompressionSplitThreshold': 255",
          "WARN|" + splitWarning + "255. Default value will be used."}},
        {"split threshold above its default",
         "CloudStgCompressionSplitThreshold=1879048193\n",
         {},
         {"Non-default option 'CloudStgCompressionSplitThreshold': 1879048193",
          "WARN|" + splitWarning + "1879048193. Default value will be used."}},
        {"split threshold 256",
         "CloudStgCompressionSplitThreshold=256\n",
         {{"CloudStgCompressionSplitThreshold", "256"}},
         {"Non-default option 'CloudStgCompressionSplitThreshold': 256"}},
        {"reparse tags",
         "FbReparseTagSyncAsReparse=0x1b,10,,abc\nFbReparseTagSyncAsTarget=0X10,\n",
         {{"FbReparseTagSyncAsReparse", "0 10 27 4294967295 "}, {"FbReparseTagSyncAsTarget", "16 "}},
         {"Non-default option 'FbReparseTagSyncAsReparse': 0x1b,10,,abc",
          "Non-default option 'FbReparseTagSyncAsTarget': 0X10,"}},
        {"additional file systems",
         "AsyncReadAdditionalFileSystems=0x6969 1234 -5\n",
         {{"AsyncReadAdditionalFileSystems", "26985 1234 -5 "}},
         {"Non-default option 'AsyncReadAdditionalFileSystems': 0x6969 1234 -5"}},
        {"additional file systems end at a comma",
         "AsyncReadAdditionalFileSystems=1,2\n",
         {{"AsyncReadAdditionalFileSystems", "1 "}},
         {"Non-default option 'AsyncReadAdditionalFileSystems': 1,2"}},
        {"unknown resolve preference", "EndpointResolvePreference=3\n", {}, {"IP resolving preference: 3"}},
        {"IPv6 resolve preference",
         "EndpointResolvePreference=2\n",
         {{"EndpointResolvePreference", "2"}},
         {"IP resolving preference: 2"}},
        {"restore cache read twice",
         "IRReadCachePerDiskMB=100\n",
         {{"IRReadCachePerDiskMB", "100"}},
         {"Restore cache size, MB: 100", "Non-default option 'IRReadCachePerDiskMB': 100"}},
        {"metadata file limit read twice",
         "MetadataSingleFileSizeLimit=1000\n",
         {{"MetadataSingleFileSizeLimit", "1000"}},
         {"Non-default option 'MetadataSingleFileSizeLimit': 1000",
          "Non-default option 'MetadataSingleFileSizeLimit': 1000"}},
        {"unsupported option",
         "StgAsyncRead=1\nS3TLSRevocationCheck=no\n",
         {},
         {"Non-default option 'StgAsyncRead': 1",
          "Unsupported option will not take any effect: 'StgAsyncRead'",
          "Non-default option 'S3TLSRevocationCheck': 0",
          "Unsupported option will not take any effect: 'S3TLSRevocationCheck'"}},
        {"keys in another letter case",
         "maxuploadstoptimeoutms=20000\nCOLLECTBACKUPSTAT=yes\n",
         {{"MaxUploadStopTimeoutMs", "20000"}, {"CollectBackupStat", "true"}},
         {"COLLECT BACKUP STAT: 1", "MAX UPLOAD TIMEOUT (ms): 20000"}},
        {"optional members",
         "WaitForSequenceReaderCreationSec=5\nDataMoverLegacyIOMode=on\nMaxPendingBlocksToDelete=-3\n",
         {{"WaitForSequenceReaderCreationSec", "5"},
          {"DataMoverLegacyIOMode", "true"},
          {"MaxPendingBlocksToDelete", "-3"}},
         {"WAIT FOR SEQUENCE READER CREATION (SEC): 5", "Non-default option 'DataMoverLegacyIOMode': 1",
          "Non-default option 'MaxPendingBlocksToDelete': -3"}},
        {"proxy password",
         std::string("ObjectStorageTlsRevocationCheckProxyPassword=") + kPasswords[0] + "\n",
         {{"ObjectStorageTlsRevocationCheckProxyPassword", kPasswords[0]}},
         {"Non-default option 'ObjectStorageTlsRevocationCheckProxyPassword'"}},
        {"a number that is no number",
         "RepoBusyTimeoutSec=abc\nMaxQuotaAllocationSize=abc\n",
         {{"RepoBusyTimeoutSec", "0"}},
         {"REPOSITORY BUSY TIMEOUT,SEC: 0",
          "ERR |Unable to retrieve registry option 'MaxQuotaAllocationSize'"}},
    };
    const std::map<std::string, std::string> defaults = Members(CAgentOptions());
    for (const load_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        CAgentOptions options;
        std::vector<std::string> lines = LoadFrom(options, c.file);
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(EndsWith(lines.front(), "Loading options.")) << lines.front();
        lines.erase(lines.begin());
        // The configuration reader's own line, and the continuation lines of a failed read.
        std::erase_if(lines, [](const std::string& line) {
            return EndsWith(line, "OrselAgentConfig was found.") || line.find(">>  |") != std::string::npos;
        });
        ExpectLines(lines, c.lines);

        std::map<std::string, std::string> expected = defaults;
        for (const auto& [key, value] : c.changed) {
            ASSERT_TRUE(expected.count(key)) << key;
            expected[key] = value;
        }
        EXPECT_EQ(Members(options), expected);
    }
}

TEST_F(AgentOptionsLoadTest, EveryListedKeyReachesItsMemberAndItsLine) {
    // One non-default value per key that the file can set, and the line its read writes.
    struct listed_t {
        std::string key;
        std::string fileValue;
        std::string member;  // the member's text after the load
        std::vector<std::string> lines;
    };
    std::vector<listed_t> listed;
    const auto text = [](const auto& value) { return Show(value); };
    const auto add = [&](const char* key, auto defaultValue, int read, const char* title) {
        if (read == 0) return;
        using T = decltype(defaultValue);
        listed_t item{key, "", "", {}};
        std::string shown;  // the value as the read's line shows it
        if constexpr (std::is_same_v<T, bool>) {
            item.fileValue = defaultValue ? "0" : "1";
            item.member = text(!defaultValue);
            shown = item.fileValue;
        } else if constexpr (std::is_same_v<T, std::string>) {
            item.fileValue = "text-of-" + item.key;
            item.member = item.fileValue;
            shown = item.fileValue;
        } else if constexpr (std::is_integral_v<T>) {
            T value = static_cast<T>(defaultValue + 1);
            // The split threshold takes no value above its default.
            if (item.key == "CloudStgCompressionSplitThreshold") value = static_cast<T>(defaultValue - 1);
            item.fileValue = text(value);
            item.member = item.fileValue;
            shown = item.fileValue;
        } else {
            // The members read through a temporary.
            static const std::map<std::string, std::vector<std::string>> special = {
                {"WaitForSequenceReaderCreationSec", {"7", "7"}},
                {"FbReparseTagSyncAsReparse", {"1,0x20", "1 32 "}},
                {"FbReparseTagSyncAsTarget", {"5", "5 "}},
                {"AsyncReadAdditionalFileSystems", {"3 4", "3 4 "}},
                {"EndpointResolvePreference", {"1", "1"}},
                {"DataMoverLegacyIOMode", {"1", "true"}},
                {"MaxPendingBlocksToDelete", {"9", "9"}},
            };
            const auto it = special.find(item.key);
            EXPECT_NE(it, special.end()) << "no test value for " << item.key;
            if (it == special.end()) return;
            item.fileValue = it->second[0];
            item.member = it->second[1];
            shown = item.fileValue;
        }
        if (item.key == "ObjectStorageTlsRevocationCheckProxyPassword") {
            item.fileValue = item.member = kPasswords[1];
            item.lines = {"Non-default option '" + item.key + "'"};
        } else {
            item.lines = {*title != '\0' ? std::string(title) + ": " + shown
                                         : "Non-default option '" + item.key + "': " + shown};
        }
        if (item.key == "IRReadCachePerDiskMB")
            item.lines.push_back("Non-default option '" + item.key + "': " + shown);
        if (item.key == "MetadataSingleFileSizeLimit") item.lines.push_back(item.lines.front());
        listed.push_back(item);
    };
    {
        using OptUInt32 = CAgentOptions::OptUInt32;
        using OptInt32 = CAgentOptions::OptInt32;
        using OptBool = CAgentOptions::OptBool;
        using UInt32Set = CAgentOptions::UInt32Set;
        using Int64List = CAgentOptions::Int64List;
#define ZU_AGENT_OPTION(Type, Key, Default, Read, Title, Getter) add(#Key, Type(Default), Read, Title);
#include "options/agent/agent_option_list.h"
#undef ZU_AGENT_OPTION
    }
    ASSERT_EQ(listed.size(), 288u);  // 289 keys less StgOversizeGbLimit, which has no member of its own

    std::string file;
    for (const listed_t& item : listed)
        file += item.key + "=" + item.fileValue + "\n";
    CAgentOptions options;
    const std::vector<std::string> lines = LoadFrom(options, file);
    const std::map<std::string, std::string> members = Members(options);
    for (const listed_t& item : listed) {
        SCOPED_TRACE(item.key);
        EXPECT_EQ(members.at(item.key), item.member);
        for (const std::string& line : item.lines) {
            const auto count = std::count_if(lines.begin(), lines.end(),
                                             [&](const std::string& l) { return EndsWith(l, line); });
            EXPECT_EQ(static_cast<size_t>(count),
                      item.lines.size() == 2 && item.lines[0] == item.lines[1] ? 2u : 1u)
                << line;
        }
    }
}

TEST_F(AgentOptionsLoadTest, AMissingFileChangesNothing) {
    CAgentOptions options;
    options.SetOption("RepoBusyTimeoutSec", "77");
    const std::map<std::string, std::string> before = Members(options);
    lin::SetAgentConfigPath(m_dir / "missing");
    const std::vector<std::string> lines = Run([&] { options.Load(); });
    EXPECT_EQ(Members(options), before);
    for (const std::string& line : lines)
        EXPECT_EQ(line.find("Non-default option"), std::string::npos) << line;
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(EndsWith(lines.front(), "Loading options."));
}

TEST_F(AgentOptionsLoadTest, ALaterLoadStartsFromTheCurrentValues) {
    CAgentOptions options;
    LoadFrom(options, "RepoBusyTimeoutSec=10\nFbReparseTagSyncAsReparse=1\n");
    LoadFrom(options, "NotificationTimeoutSec=20\n");
    EXPECT_EQ(options.GetRepoBusyTimeoutSec(), 10);
    EXPECT_EQ(options.GetNotificationTimeoutSec(), 20);
    // The reparse-tag sets follow the file every time.
    EXPECT_TRUE(options.GetFbReparseTagSyncAsReparse().empty());
}

TEST(AgentOptionsParseTest, ReparseTagLists) {
    struct tags_case_t {
        std::string text;
        std::string tags;
    };
    for (const tags_case_t& c : std::vector<tags_case_t>{
             {"", "empty"},
             {"0x1b,10,,abc", "0 10 27 4294967295 "},
             {" 0x10", "0 "},
             {" 16", "16 "},
             {"0xFFFFFFFF,0x", "4294967295 "},
             {"7,7,", "7 "},
             {"99999999999", "4294967295 "},
             {"12abc", "12 "},
         }) {
        EXPECT_EQ(Show(CAgentOptions::ParseReparseTagList(c.text)), c.tags) << c.text;
    }
}

TEST_F(AgentOptionsLoadTest, SetOption) {
    const std::string first = "Defined non-default option value : option '";
    struct set_case_t {
        const char* name;
        std::string value;
        std::string member;  // the member named as in the option list
        std::string stored;  // its text afterwards
        std::vector<std::string> lines;
        std::string failure;
    };
    const std::vector<set_case_t> cases = {
        {"s3fipsmode",
         "yes",
         "S3FipsMode",
         "true",
         {first + "s3fipsmode', value 'yes'.", "S3FipsMode: yes"},
         ""},
        {"RepoBusyTimeoutSec",
         "abc",
         "RepoBusyTimeoutSec",
         "300",
         {first + "RepoBusyTimeoutSec', value 'abc'."},
         "Cannot convert string value to signed integer. Given string: [abc]."},
        {"RepoBusyTimeoutSec",
         " 42s",
         "RepoBusyTimeoutSec",
         "42",
         {first + "RepoBusyTimeoutSec', value ' 42s'.", "Repository busy timeout, seconds: '42'."},
         ""},
        {"NoSuchOption",
         "1",
         "RepoBusyTimeoutSec",
         "300",
         {first + "NoSuchOption', value '1'.", "WARN|Unknown agent option: 'NoSuchOption'."},
         ""},
        {"ObjectStorageTlsRevocationCheckProxyPassword",
         "",
         "ObjectStorageTlsRevocationCheckProxyPassword",
         "",
         {first + "ObjectStorageTlsRevocationCheckProxyPassword', value '<empty>'.",
          "ObjectStorageTlsRevocationCheckProxyPassword: <empty>"},
         ""},
        {"objectstoragetlsrevocationcheckproxypassword",
         kPasswords[1],
         "ObjectStorageTlsRevocationCheckProxyPassword",
         kPasswords[1],
         {first + "objectstoragetlsrevocationcheckproxypassword', value '***'.",
          "ObjectStorageTlsRevocationCheckProxyPassword: ***"},
         ""},
        {"DisableStgKeyValidation",
         "no",
         "DisableStgKeyValidation",
         "false",
         {first + "DisableStgKeyValidation', value 'no'."},
         ""},
        {"DisableStgKeyValidation",
         "off",
         "DisableStgKeyValidation",
         "false",
         {first + "DisableStgKeyValidation', value 'off'."},
         ""},
        {"DisableStgKeyValidation",
         "nope",
         "DisableStgKeyValidation",
         "false",
         {first + "DisableStgKeyValidation', value 'nope'."},
         "Cannot convert string value to boolean. Given string: [nope]."},
        {"VddkVmSearchPatch",
         "TRUE",
         "VddkVmSearchPatch",
         "true",
         {first + "VddkVmSearchPatch', value 'TRUE'.", "VDDK VmSearch patch: enabled"},
         ""},
        {"VddkGlobalUuidPatch",
         "0",
         "VddkGlobalUuidPatch",
         "false",
         {first + "VddkGlobalUuidPatch', value '0'.", "VddkUuidInitPatch: disabled"},
         ""},
        {"CollectBackupStat",
         "on",
         "CollectBackupStat",
         "true",
         {first + "CollectBackupStat', value 'on'.", "Perflog: collecting backup statistics: enabled."},
         ""},
        {"CollectBackupStat",
         "false",
         "CollectBackupStat",
         "false",
         {first + "CollectBackupStat', value 'false'."},
         ""},
        {"StgOversizeGbLimit",
         "3",
         "StgOversizeMbLimit",
         "3072",
         {first + "StgOversizeGbLimit', value '3'.", "Storage oversize limit: '3072' MiB."},
         ""},
        {"StgOversizeGbLimit",
         "4194304",
         "StgOversizeMbLimit",
         "15728640",
         {first + "StgOversizeGbLimit', value '4194304'.",
          "WARN|Invalid registry option value StgOversizeGbLimit: 4194304. The limit in MiB does not fit; it "
          "stays "
          "'15728640' MiB."},
         ""},
        {"S3ConcurrentTaskLimit",
         "x",
         "S3ConcurrentTaskLimit",
         "0",
         {first + "S3ConcurrentTaskLimit', value 'x'.", "S3ConcurrentTaskLimit: x"},
         ""},
        {"FsAwareItemToDeleteMinSize",
         "18446744073709551615",
         "FsAwareItemToDeleteMinSize",
         "18446744073709551615",
         {first + "FsAwareItemToDeleteMinSize', value '18446744073709551615'.",
          "FsAware file size limit: 18446744073709551615"},
         ""},
        {"MaxImmutabilitySec",
         "-",
         "MaxImmutabilitySec",
         "90720000",
         {first + "MaxImmutabilitySec', value '-'."},
         "Cannot convert string value to unsigned integer. Given string: [-]."},
        {"NetworkIdleTimeout",
         "99999999999",
         "NetworkIdleTimeout",
         "2147483647",
         {first + "NetworkIdleTimeout', value '99999999999'.",
          "Traffic control timeout, hours: '2147483647'."},
         ""},
        {"ObjectStorageTlsRevocationCheckProxyLogin",
         "me",
         "ObjectStorageTlsRevocationCheckProxyLogin",
         "me",
         {first + "ObjectStorageTlsRevocationCheckProxyLogin', value 'me'.",
          "ObjectStorageTlsRevocationCheckProxyLogin: me"},
         ""},
    };
    for (const set_case_t& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " = " + c.value);
        CAgentOptions options;
        std::string failure;
        const std::vector<std::string> lines =
            Run([&] { failure = FailureOf([&] { options.SetOption(c.name, c.value); }); });
        EXPECT_EQ(failure, c.failure.empty() ? "(no failure)" : c.failure);
        ExpectLines(lines, c.lines);
        EXPECT_EQ(Members(options).at(c.member), c.stored);
    }
}

}  // namespace
