#pragma once

#include <cstdint>
#include <string>

// The tunable settings of the file-system library, read from the agent configuration file.
namespace fslib {

// Each field's key in the agent configuration file is its name; keys match without regard to
// letter case. Integers, the thread count included, are read as signed 32-bit numbers.
//
// Threads: the process-wide record is loaded once and then only read, except through SetOption,
// which must run before other threads read the three retry settings.
class CFsLibOptions {
public:
    // The coded defaults.
    CFsLibOptions() = default;

    // A record read from the agent configuration file (lin::GetAgentConfigPath): every key the
    // file sets replaces its default and is logged as "Non-default option [<key>] : [<value>]".
    // A file that cannot be read leaves every default (the reader has logged why).
    static CFsLibOptions Load();

    // The process-wide record (as GetFsLibOptions).
    static CFsLibOptions& Instance();

    bool GetAllowPseudoFsOnLinux() const { return AllowPseudoFsOnLinux; }
    int32_t GetFileToTapeAsyncEnumerationTimeoutMin() const { return FileToTapeAsyncEnumerationTimeoutMin; }
    bool GetFileToTapeDisableSymlinkBackup() const { return FileToTapeDisableSymlinkBackup; }
    bool GetFileToTapeDisableDfsSupport() const { return FileToTapeDisableDfsSupport; }
    uint32_t GetMaxFileToTapeAsyncEnumerationThreads() const { return MaxFileToTapeAsyncEnumerationThreads; }
    int32_t GetNfcMaxSizeForRewritingRetry() const { return NfcMaxSizeForRewritingRetry; }
    int32_t GetNfcRewritingRetryCount() const { return NfcRewritingRetryCount; }
    int32_t GetNfcRewritingRetryTimeoutMs() const { return NfcRewritingRetryTimeoutMs; }
    bool IsSparseWriteDisabled() const { return IsSparseWriteDisabledValue; }
    bool GetVmcQueryEscapeEnabled() const { return VmcQueryEscapeEnabled; }
    bool GetPreserveDirectoryModificationTime() const { return PreserveDirectoryModificationTime; }
    int32_t GetDDBoostConnectionPoolSize() const { return DDBoostConnectionPoolSize; }

private:
    friend bool SetOption(CFsLibOptions& options, const std::string& key, const std::string& value);

    bool AllowPseudoFsOnLinux = true;
    int32_t FileToTapeAsyncEnumerationTimeoutMin = 5;  // minutes
    bool FileToTapeDisableSymlinkBackup = false;
    bool FileToTapeDisableDfsSupport = false;
    uint32_t MaxFileToTapeAsyncEnumerationThreads = 4;
    int32_t NfcMaxSizeForRewritingRetry = 33554432;  // bytes
    int32_t NfcRewritingRetryCount = 10;
    int32_t NfcRewritingRetryTimeoutMs = 5000;
    bool IsSparseWriteDisabledValue = false;
    bool VmcQueryEscapeEnabled = true;
    bool PreserveDirectoryModificationTime = true;
    int32_t DDBoostConnectionPoolSize = 60;
};

// The process-wide record, loaded on the first call; concurrent first callers wait for that load,
// and a load that threw is tried again by the next call.
CFsLibOptions& GetFsLibOptions();

// Sets NfcMaxSizeForRewritingRetry, NfcRewritingRetryCount or NfcRewritingRetryTimeoutMs (key
// without regard to letter case) from a decimal text (a text that does not start with a number
// gives 0), logging "Defined non-default option value : option '<key>', value '<value>'.". False,
// with nothing changed or logged, for any other key.
bool SetOption(CFsLibOptions& options, const std::string& key, const std::string& value);

}  // namespace fslib
