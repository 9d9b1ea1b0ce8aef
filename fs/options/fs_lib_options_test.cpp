#include "fs/options/fs_lib_options.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "logging/log_capture.h"
#include "tests/support/temp_dir.h"
#include "threads/config/agent_config_path.h"

namespace fslib {
namespace {

// Every field as "key=value", booleans as 1 or 0, in declaration order.
std::vector<std::string> Fields(const CFsLibOptions& o) {
    const auto field = [](const char* key, auto value) {
        return std::string(key) + "=" + std::to_string(value);
    };
    return {
        field("AllowPseudoFsOnLinux", o.GetAllowPseudoFsOnLinux()),
        field("FileToTapeAsyncEnumerationTimeoutMin", o.GetFileToTapeAsyncEnumerationTimeoutMin()),
        field("FileToTapeDisableSymlinkBackup", o.GetFileToTapeDisableSymlinkBackup()),
        field("FileToTapeDisableDfsSupport", o.GetFileToTapeDisableDfsSupport()),
        field("MaxFileToTapeAsyncEnumerationThreads", o.GetMaxFileToTapeAsyncEnumerationThreads()),
        field("NfcMaxSizeForRewritingRetry", o.GetNfcMaxSizeForRewritingRetry()),
        field("NfcRewritingRetryCount", o.GetNfcRewritingRetryCount()),
        field("NfcRewritingRetryTimeoutMs", o.GetNfcRewritingRetryTimeoutMs()),
        field("IsSparseWriteDisabled", o.IsSparseWriteDisabled()),
        field("VmcQueryEscapeEnabled", o.GetVmcQueryEscapeEnabled()),
        field("PreserveDirectoryModificationTime", o.GetPreserveDirectoryModificationTime()),
        field("DDBoostConnectionPoolSize", o.GetDDBoostConnectionPoolSize()),
    };
}

const std::vector<std::string> kDefaults = {
    "AllowPseudoFsOnLinux=1",
    "FileToTapeAsyncEnumerationTimeoutMin=5",
    "FileToTapeDisableSymlinkBackup=0",
    "FileToTapeDisableDfsSupport=0",
    "MaxFileToTapeAsyncEnumerationThreads=4",
    "NfcMaxSizeForRewritingRetry=33554432",
    "NfcRewritingRetryCount=10",
    "NfcRewritingRetryTimeoutMs=5000",
    "IsSparseWriteDisabled=0",
    "VmcQueryEscapeEnabled=1",
    "PreserveDirectoryModificationTime=1",
    "DDBoostConnectionPoolSize=60",
};

// The defaults with some fields replaced.
std::vector<std::string> DefaultsWith(const std::vector<std::string>& changed) {
    std::vector<std::string> fields = kDefaults;
    for (const std::string& change : changed) {
        const std::string key = change.substr(0, change.find('='));
        for (std::string& field : fields)
            if (field.substr(0, field.find('=')) == key) field = change;
    }
    return fields;
}

std::vector<std::string> LinesWith(const logging::log_capture_t& capture, const std::string& text) {
    std::vector<std::string> found;
    for (const std::string& line : capture.GetLines())
        if (line.find(text) != std::string::npos) found.push_back(line.substr(line.find(text)));
    return found;
}

class FsLibOptionsTest : public ::testing::Test {
protected:
    ~FsLibOptionsTest() override { lin::SetAgentConfigPath(""); }
    testsupport::TempDir m_dir{"fsopts"};
};

TEST_F(FsLibOptionsTest, LoadingFromTheAgentConfiguration) {
    struct load_case_t {
        const char* what;
        std::string file;
        std::vector<std::string> fields;  // changed from the defaults
        std::vector<std::string> lines;   // "Non-default option" lines
    };
    const std::vector<load_case_t> cases = {
        {"no key of ours", "# agent settings\nAgentMaxLogSize=10\n", {}, {}},
        {"thread count in lower case",
         "maxfiletotapeasyncenumerationthreads=200\n",
         {"MaxFileToTapeAsyncEnumerationThreads=200"},
         {"Non-default option [MaxFileToTapeAsyncEnumerationThreads] : [200]"}},
        {"every key set",
         "AllowPseudoFsOnLinux=no\nFileToTapeAsyncEnumerationTimeoutMin=7\nFileToTapeDisableSymlinkBackup="
         "yes\n"
         "FileToTapeDisableDfsSupport=on\nMaxFileToTapeAsyncEnumerationThreads=-"
         "1\nNfcMaxSizeForRewritingRetry=1024\n"
         "NfcRewritingRetryCount=3\nNfcRewritingRetryTimeoutMs=250\nIsSparseWriteDisabled=true\n"
         "VmcQueryEscapeEnabled=false\nPreserveDirectoryModificationTime=0\nDDBoostConnectionPoolSize=8\n",
         {"AllowPseudoFsOnLinux=0", "FileToTapeAsyncEnumerationTimeoutMin=7",
          "FileToTapeDisableSymlinkBackup=1", "FileToTapeDisableDfsSupport=1",
          "MaxFileToTapeAsyncEnumerationThreads=4294967295", "NfcMaxSizeForRewritingRetry=1024",
          "NfcRewritingRetryCount=3", "NfcRewritingRetryTimeoutMs=250", "IsSparseWriteDisabled=1",
          "VmcQueryEscapeEnabled=0", "PreserveDirectoryModificationTime=0", "DDBoostConnectionPoolSize=8"},
         {"Non-default option [AllowPseudoFsOnLinux] : [false]",
          "Non-default option [FileToTapeAsyncEnumerationTimeoutMin] : [7]",
          "Non-default option [FileToTapeDisableSymlinkBackup] : [true]",
          "Non-default option [FileToTapeDisableDfsSupport] : [true]",
          "Non-default option [MaxFileToTapeAsyncEnumerationThreads] : [-1]",
          "Non-default option [NfcMaxSizeForRewritingRetry] : [1024]",
          "Non-default option [NfcRewritingRetryCount] : [3]",
          "Non-default option [NfcRewritingRetryTimeoutMs] : [250]",
          "Non-default option [IsSparseWriteDisabled] : [true]",
          "Non-default option [VmcQueryEscapeEnabled] : [false]",
          "Non-default option [PreserveDirectoryModificationTime] : [false]",
          "Non-default option [DDBoostConnectionPoolSize] : [8]"}},
        {"a value that is no number",
         "DDBoostConnectionPoolSize=many\n",
         {"DDBoostConnectionPoolSize=0"},
         {"Non-default option [DDBoostConnectionPoolSize] : [0]"}},
    };
    for (const load_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        lin::SetAgentConfigPath(m_dir.WriteFile("OrselAgentConfig", c.file));
        logging::log_capture_t capture;
        const CFsLibOptions options = CFsLibOptions::Load();
        EXPECT_EQ(Fields(options), DefaultsWith(c.fields));
        EXPECT_EQ(LinesWith(capture, "Non-default option"), c.lines);
    }
}

TEST_F(FsLibOptionsTest, AnUnreadableConfigurationLeavesTheDefaults) {
    struct unreadable_case_t {
        const char* what;
        std::function<std::string()> path;
        std::string readerLine;  // empty: the reader writes no warning
    };
    const std::vector<unreadable_case_t> cases = {
        {"a folder", [&] { return m_dir.Path().string(); }, "Unable to read configuration"},
        {"a line without a value", [&] { return m_dir.WriteFile("bad", "DDBoostConnectionPoolSize\n"); },
         "Unable to read configuration"},
        {"a key given twice",
         [&] { return m_dir.WriteFile("twice", "NfcRewritingRetryCount=1\nNfcRewritingRetryCount=2\n"); },
         "Unable to read configuration"},
        {"no file", [&] { return m_dir / "missing"; }, ""},
    };
    for (const unreadable_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        lin::SetAgentConfigPath(c.path());
        logging::log_capture_t capture;
        EXPECT_EQ(Fields(CFsLibOptions::Load()), kDefaults);
        EXPECT_TRUE(LinesWith(capture, "Non-default option").empty());
        if (!c.readerLine.empty()) {
            EXPECT_EQ(LinesWith(capture, "WARN|" + c.readerLine).size(), 1u) << capture.GetText();
        }
    }
}

TEST_F(FsLibOptionsTest, SetOptionTakesTheThreeRetrySettingsByName) {
    struct set_case_t {
        const char* key;
        std::string value;
        bool known;
        std::vector<std::string> fields;
    };
    const std::vector<set_case_t> cases = {
        {"NFCREWRITINGRETRYCOUNT", "7", true, {"NfcRewritingRetryCount=7"}},
        {"nfcmaxsizeforrewritingretry", "2048 bytes", true, {"NfcMaxSizeForRewritingRetry=2048"}},
        {"NfcRewritingRetryTimeoutMs", "soon", true, {"NfcRewritingRetryTimeoutMs=0"}},
        {"NfcRewritingRetryTimeoutMs", "-5", true, {"NfcRewritingRetryTimeoutMs=-5"}},
        {"IsSparseWriteDisabled", "1", false, {}},
        {"NfcRewritingRetry", "1", false, {}},
    };
    for (const set_case_t& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value);
        CFsLibOptions options;
        logging::log_capture_t capture;
        EXPECT_EQ(SetOption(options, c.key, c.value), c.known);
        EXPECT_EQ(Fields(options), DefaultsWith(c.fields));
        const std::vector<std::string> lines = LinesWith(capture, "Defined non-default option value");
        if (c.known) {
            EXPECT_EQ(lines, std::vector<std::string>{"Defined non-default option value : option '" +
                                                      std::string(c.key) + "', value '" + c.value + "'."});
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

TEST_F(FsLibOptionsTest, OneProcessWideRecordLoadedOnce) {
    std::vector<const CFsLibOptions*> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &GetFsLibOptions(); });
    for (std::thread& thread : threads)
        thread.join();
    for (const CFsLibOptions* record : seen)
        EXPECT_EQ(record, &GetFsLibOptions());
    EXPECT_EQ(&CFsLibOptions::Instance(), &GetFsLibOptions());
    // Later changes of the file do not reach the loaded record.
    const int32_t poolSize = GetFsLibOptions().GetDDBoostConnectionPoolSize();
    lin::SetAgentConfigPath(m_dir.WriteFile("OrselAgentConfig", "DDBoostConnectionPoolSize=3\n"));
    EXPECT_EQ(GetFsLibOptions().GetDDBoostConnectionPoolSize(), poolSize);
}

}  // namespace
}  // namespace fslib
