#include "fs/options/fs_lib_options.h"

#include <map>

#include "core/format/format_message.h"
#include "core/text/no_case.h"
#include "core/text/parse.h"
#include "logging/log_section.h"
#include "threads/config/registry_option_reader.h"

namespace fslib {

namespace {

using retry_setting_t = int32_t CFsLibOptions::*;

}  // namespace

CFsLibOptions CFsLibOptions::Load() {
    const util::CRegistryOptionReader reader(logging::default_section);
    CFsLibOptions options;
    reader.Read(L"AllowPseudoFsOnLinux", options.AllowPseudoFsOnLinux);
    reader.Read(L"FileToTapeAsyncEnumerationTimeoutMin", options.FileToTapeAsyncEnumerationTimeoutMin);
    reader.Read(L"FileToTapeDisableSymlinkBackup", options.FileToTapeDisableSymlinkBackup);
    reader.Read(L"FileToTapeDisableDfsSupport", options.FileToTapeDisableDfsSupport);
    // Read as a signed number like the others; its reader checks the range.
    int32_t threads = static_cast<int32_t>(options.MaxFileToTapeAsyncEnumerationThreads);
    if (reader.Read(L"MaxFileToTapeAsyncEnumerationThreads", threads))
        options.MaxFileToTapeAsyncEnumerationThreads = static_cast<uint32_t>(threads);
    reader.Read(L"NfcMaxSizeForRewritingRetry", options.NfcMaxSizeForRewritingRetry);
    reader.Read(L"NfcRewritingRetryCount", options.NfcRewritingRetryCount);
    reader.Read(L"NfcRewritingRetryTimeoutMs", options.NfcRewritingRetryTimeoutMs);
    reader.Read(L"IsSparseWriteDisabled", options.IsSparseWriteDisabledValue);
    reader.Read(L"VmcQueryEscapeEnabled", options.VmcQueryEscapeEnabled);
    reader.Read(L"PreserveDirectoryModificationTime", options.PreserveDirectoryModificationTime);
    reader.Read(L"DDBoostConnectionPoolSize", options.DDBoostConnectionPoolSize);
    return options;
}

CFsLibOptions& CFsLibOptions::Instance() {
    return GetFsLibOptions();
}

CFsLibOptions& GetFsLibOptions() {
    // The runtime's one-time initialisation: concurrent first callers wait, and a load that
    // throws leaves the record unmade for the next call to try again.
    static CFsLibOptions options = CFsLibOptions::Load();
    return options;
}

bool SetOption(CFsLibOptions& options, const std::string& key, const std::string& value) {
    static const std::map<std::string, retry_setting_t, util::SNoCaseLess> settings = {
        {"NfcMaxSizeForRewritingRetry", &CFsLibOptions::NfcMaxSizeForRewritingRetry},
        {"NfcRewritingRetryCount", &CFsLibOptions::NfcRewritingRetryCount},
        {"NfcRewritingRetryTimeoutMs", &CFsLibOptions::NfcRewritingRetryTimeoutMs},
    };
    const auto it = settings.find(key);
    if (it == settings.end()) return false;
    logging::default_section.Message(
        FormatMessage("Defined non-default option value : option '{}', value '{}'.", key, value));
    options.*(it->second) = util::StringToInt(value);
    return true;
}

}  // namespace fslib
