// Filling the option set from the agent configuration file and changing single options by name.
#include <algorithm>
#include <cctype>
#include <exception>
#include <limits>
#include <map>
#include <sstream>

#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "core/text/encoding.h"
#include "core/text/no_case.h"
#include "core/text/parse.h"
#include "core/text/strings.h"
#include "logging/log_section.h"
#include "logging/trace.h"
#include "options/agent/agent_options.h"
#include "threads/config/agent_config_path.h"
#include "threads/config/lin_etcconfig.h"
#include "threads/config/registry_option.h"

namespace {

using config_ptr_t = CAgentOptions::config_ptr_t;

const logging::ILogSection& Log() {
    return logging::default_section;
}

std::string ShowValue(bool value) {
    return value ? "1" : "0";
}
std::string ShowValue(const std::string& value) {
    return value;
}
template <class T>
std::string ShowValue(T value) {
    return std::to_string(value);
}

template <class T>
bool ReadAndLog(const std::wstring& key, T& member, const config_ptr_t& config, const std::string* title) {
    if (!lin::ReadRegistryOption(config, key, member)) return false;
    if (title != nullptr) {
        Log().Message(FormatMessage("%1: %2", *title, ShowValue(member)));
    } else {
        Log().Message(
            FormatMessage("Non-default option '%1': %2", WideToUtf8NoThrow(key), ShowValue(member)));
    }
    return true;
}

// Keys that older agents read and that no longer have any effect.
struct unsupported_option_t {
    const wchar_t* key;
    bool skip;
};
const unsupported_option_t kUnsupportedOptions[] = {
    {L"StgAsyncRead", false},
    {L"DisableHtAsyncIo", false},
    {L"UseUnbufferedAccess", false},
    {L"S3TLSRevocationCheck", false},
};

constexpr uint32_t kMinCompressionSplitThreshold = 256;
constexpr int32_t kMinUploadStopTimeoutMs = 10000;
constexpr int32_t kMinSessionConnAwaitTimeoutMs = 600000;
constexpr const char* kProxyPasswordKey = "ObjectStorageTlsRevocationCheckProxyPassword";

// The strict flag reader of SetOption: a text that is no flag is refused rather than read as
// true, so a "no" can never switch a safety check off.
bool ParseFlag(const std::string& value) {
    std::string lower = value;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (lower == "true" || lower == "yes" || lower == "on" || lower == "1") return true;
    if (lower == "false" || lower == "no" || lower == "off" || lower == "0") return false;
    throw exc::runtime_exc_t("Cannot convert string value to boolean. Given string: [%1].", value);
}

std::string MaskedPassword(const std::string& value) {
    return value.empty() ? "<empty>" : "***";
}

template <class T>
void Line(const char* format, const T& value) {
    Log().Message(FormatMessage(format, value));
}

const char* EnabledText(bool value) {
    return value ? "enabled" : "disabled";
}

}  // namespace

// The hand-written parts of the loader and the setter; a friend of the option set.
struct agent_options_loader_t {
    struct load_state_t {
        uint32_t endpointResolvePreference = 0;
    };
    using step_function_t = void (*)(CAgentOptions&, const config_ptr_t&, load_state_t&);
    struct load_step_t {
        int position;  // ten times the read position, so a step can sit between two reads
        step_function_t run;
    };

    // The listed title of a read position, or null for the untitled line.
    static const std::string* ListedTitle(int read) {
        static const std::map<int, std::string> titles = [] {
            std::map<int, std::string> all;
#define ZU_AGENT_OPTION(Type, Key, Default, Read, Title, Getter) \
    if (Read != 0 && *Title != '\0') all.emplace(Read, Title);
#include "options/agent/agent_option_list.h"
#undef ZU_AGENT_OPTION
            return all;
        }();
        const auto it = titles.find(read);
        return it == titles.end() ? nullptr : &it->second;
    }

    template <class T>
    static constexpr bool kPlainMember =
        std::is_same_v<T, bool> || std::is_same_v<T, uint32_t> || std::is_same_v<T, int32_t> ||
        std::is_same_v<T, uint64_t> || std::is_same_v<T, std::string>;

    template <class T>
    static void ReadListed(const wchar_t* key, T& member, const config_ptr_t& config, int read) {
        if constexpr (kPlainMember<T>) ReadAndLog(key, member, config, ListedTitle(read));
    }

    // Read positions whose handling is written out below instead of the plain read.
    static bool IsHandWritten(int read) {
        switch (read) {
            case 106:
            case 107:
            case 108:
            case 109:
            case 154:
            case 199:
            case 200:
            case 231:
            case 241:
            case 251:
            case 258:
            case 279:
                return true;
            default:
                return false;
        }
    }

    static const std::vector<load_step_t>& Steps() {
        static const std::vector<load_step_t> steps = [] {
            std::vector<load_step_t> all;
#define ZU_AGENT_OPTION(Type, Key, Default, Read, Title, Getter)                               \
    if (Read != 0 && !IsHandWritten(Read))                                                     \
        all.push_back({Read * 10, [](CAgentOptions& o, const config_ptr_t& c, load_state_t&) { \
                           ReadListed(L"" #Key, o.Key, c, Read);                               \
                       }});
#include "options/agent/agent_option_list.h"
#undef ZU_AGENT_OPTION
            AddHandWritten(all);
            std::stable_sort(all.begin(), all.end(), [](const load_step_t& a, const load_step_t& b) {
                return a.position < b.position;
            });
            return all;
        }();
        return steps;
    }

    // Stores a limit given in GiB as MiB; a limit whose MiB form does not fit is refused and the
    // member keeps its value.
    static bool StoreOversizeGb(CAgentOptions& o, int32_t gb) {
        const int64_t mb = int64_t{gb} * 1024;
        if (mb > std::numeric_limits<int32_t>::max() || mb < std::numeric_limits<int32_t>::min()) {
            Log().Warning(
                FormatMessage("Invalid registry option value StgOversizeGbLimit: %1. The limit in MiB does "
                              "not fit; it stays '%2' MiB.",
                              gb, o.StgOversizeMbLimit));
            return false;
        }
        o.StgOversizeMbLimit = static_cast<int32_t>(mb);
        return true;
    }

    static void AddHandWritten(std::vector<load_step_t>& all) {
        all.push_back({1060, [](CAgentOptions& o, const config_ptr_t& c, load_state_t&) {
                           uint32_t seconds = 0;
                           if (ReadAndLog(L"WaitForSequenceReaderCreationSec", seconds, c, ListedTitle(106)))
                               o.WaitForSequenceReaderCreationSec = seconds;
                       }});
        all.push_back({1070, [](CAgentOptions& o, const config_ptr_t& c, load_state_t&) {
                           if (ReadAndLog(L"StgOversizeMbLimit", o.StgOversizeMbLimit, c, nullptr)) return;
                           int32_t gb = 0;
                           if (ReadAndLog(L"StgOversizeGbLimit", gb, c, nullptr)) StoreOversizeGb(o, gb);
                       }});
        all.push_back(
            {1080, [](CAgentOptions& o, const config_ptr_t& c, load_state_t&) {
                 if (ReadAndLog(L"MaxUploadStopTimeoutMs", o.MaxUploadStopTimeoutMs, c, ListedTitle(108)))
                     o.MaxUploadStopTimeoutMs = std::max(o.MaxUploadStopTimeoutMs, kMinUploadStopTimeoutMs);
             }});
        all.push_back({1090, [](CAgentOptions& o, const config_ptr_t& c, load_state_t&) {
                           if (ReadAndLog(L"SrvSessionConnAwaitTimeoutMs", o.SrvSessionConnAwaitTimeoutMs, c,
                                          ListedTitle(109)))
                               o.SrvSessionConnAwaitTimeoutMs =
                                   std::max(o.SrvSessionConnAwaitTimeoutMs, kMinSessionConnAwaitTimeoutMs);
                       }});
        all.push_back({1540, [](CAgentOptions& o, const config_ptr_t& c, load_state_t&) {
                           CAgentOptions::ReadPasswordOption(L"ObjectStorageTlsRevocationCheckProxyPassword",
                                                             o.ObjectStorageTlsRevocationCheckProxyPassword,
                                                             c);
                       }});
        // Two keys are read a second time, untitled.
        all.push_back({1970, [](CAgentOptions& o, const config_ptr_t& c, load_state_t&) {
                           ReadAndLog(L"IRReadCachePerDiskMB", o.IRReadCachePerDiskMB, c, nullptr);
                       }});
        all.push_back({2250, [](CAgentOptions& o, const config_ptr_t& c, load_state_t&) {
                           ReadAndLog(L"MetadataSingleFileSizeLimit", o.MetadataSingleFileSizeLimit, c,
                                      nullptr);
                       }});
        // The tag sets are replaced on every load: an absent key empties them.
        all.push_back({1990, [](CAgentOptions& o, const config_ptr_t& c, load_state_t&) {
                           std::string text;
                           ReadAndLog(L"FbReparseTagSyncAsReparse", text, c, nullptr);
                           o.FbReparseTagSyncAsReparse = CAgentOptions::ParseReparseTagList(text);
                       }});
        all.push_back({2000, [](CAgentOptions& o, const config_ptr_t& c, load_state_t&) {
                           std::string text;
                           ReadAndLog(L"FbReparseTagSyncAsTarget", text, c, nullptr);
                           o.FbReparseTagSyncAsTarget = CAgentOptions::ParseReparseTagList(text);
                       }});
        all.push_back({2310, [](CAgentOptions& o, const config_ptr_t& c, load_state_t&) {
                           std::string text;
                           if (ReadAndLog(L"AsyncReadAdditionalFileSystems", text, c, nullptr))
                               o.AsyncReadAdditionalFileSystems = ParseIntegerList(text, 0);
                       }});
        all.push_back({2410, [](CAgentOptions&, const config_ptr_t& c, load_state_t& state) {
                           ReadAndLog(L"EndpointResolvePreference", state.endpointResolvePreference, c,
                                      ListedTitle(241));
                       }});
        all.push_back({2435, [](CAgentOptions& o, const config_ptr_t&, load_state_t& state) {
                           switch (state.endpointResolvePreference) {
                               case 1:
                                   o.EndpointResolvePreference = erpPreferIPv4;
                                   break;
                               case 2:
                                   o.EndpointResolvePreference = erpPreferIPv6;
                                   break;
                               default:
                                   o.EndpointResolvePreference = erpAny;
                                   break;
                           }
                       }});
        all.push_back({2510, [](CAgentOptions& o, const config_ptr_t& c, load_state_t&) {
                           bool legacy = false;
                           if (ReadAndLog(L"DataMoverLegacyIOMode", legacy, c, nullptr))
                               o.DataMoverLegacyIOMode = legacy;
                       }});
        all.push_back({2580, [](CAgentOptions& o, const config_ptr_t& c, load_state_t&) {
                           int32_t count = 0;
                           if (ReadAndLog(L"MaxPendingBlocksToDelete", count, c, nullptr))
                               o.MaxPendingBlocksToDelete = count;
                       }});
        all.push_back(
            {2790, [](CAgentOptions& o, const config_ptr_t& c, load_state_t&) {
                 const uint32_t before = o.CloudStgCompressionSplitThreshold;
                 if (!ReadAndLog(L"CloudStgCompressionSplitThreshold", o.CloudStgCompressionSplitThreshold, c,
                                 nullptr))
                     return;
                 const uint32_t read = o.CloudStgCompressionSplitThreshold;
                 if (read < kMinCompressionSplitThreshold || read > before) {
                     Log().Warning(FormatMessage(
                         "Invalid registry option value CloudStgCompressionSplitThreshold: %1. Default "
                         "value will be used.",
                         read));
                     o.CloudStgCompressionSplitThreshold = before;
                 }
             }});
    }

    using set_function_t = void (*)(CAgentOptions&, const std::string&);
    struct set_entry_t {
        const char* name;
        set_function_t apply;
    };

    static const std::vector<set_entry_t>& SetTable() {
// The member is set before its line is written; a value that cannot be read throws first.
#define ZU_SET(Name, Member, Body)                                                       \
    set_entry_t {                                                                        \
#Name, [](CAgentOptions& o, const std::string& value) { auto& member = o.Member; Body; } \
    }
#define ZU_SET_FLAG(Name) ZU_SET(Name, Name, member = ParseFlag(value))
#define ZU_SET_FLAG_LINE(Name, Format) ZU_SET(Name, Name, member = ParseFlag(value); Line(Format, value))
#define ZU_SET_FLAG_ENABLED(Name, Format) \
    ZU_SET(Name, Name, member = ParseFlag(value); Line(Format, EnabledText(member)))
#define ZU_SET_INT(Name, Format) ZU_SET(Name, Name, member = ParseInt<int32_t>(value); Line(Format, member))
#define ZU_SET_UINT32S(Name, Format) \
    ZU_SET(Name, Name, member = FromStringStream<uint32_t>(value); Line(Format, value))
#define ZU_SET_UINT64S(Name, Format) \
    ZU_SET(Name, Name, member = FromStringStream<uint64_t>(value); Line(Format, value))
#define ZU_SET_UINT64(Name, Format) \
    ZU_SET(Name, Name, member = ParseInt<uint64_t>(value); Line(Format, value))
#define ZU_SET_TEXT(Name, Format) ZU_SET(Name, Name, member = value; Line(Format, value))
        // clang-format off
        static const std::vector<set_entry_t> table = {
            ZU_SET_FLAG(DumpCorruptedTraffic),
            ZU_SET_FLAG(EnableTrafficControl),
            ZU_SET_INT(NetworkIdleTimeout, "Traffic control timeout, hours: '%1'."),
            ZU_SET_INT(RepoBusyTimeoutSec, "Repository busy timeout, seconds: '%1'."),
            ZU_SET(CollectBackupStat, CollectBackupStat,
                   member = ParseFlag(value);
                   if (member) Log().Message("Perflog: collecting backup statistics: enabled.")),
            ZU_SET(StgOversizeGbLimit, StgOversizeMbLimit,
                   if (StoreOversizeGb(o, ParseInt<int32_t>(value))) Line("Storage oversize limit: '%1' MiB.", member)),
            ZU_SET_FLAG(DisableStgKeyValidation),
            ZU_SET_INT(NotificationTimeoutSec, "Notification timeout, seconds: '%1'."),
            ZU_SET_FLAG_ENABLED(VddkVmSearchPatch, "VDDK VmSearch patch: %1"),
            ZU_SET_FLAG_ENABLED(VddkNonUniqueUuidPatch, "VddkNonUniqueUuidPatch: %1"),
            ZU_SET_FLAG_ENABLED(VddkAsyncNfcBlocked, "VddkAsyncNfcBlocked: %1"),
            ZU_SET_FLAG_ENABLED(VddkGlobalUuidPatch, "VddkUuidInitPatch: %1"),
            ZU_SET_UINT64S(FsAwareItemToDeleteMinSize, "FsAware file size limit: %1"),
            ZU_SET_UINT32S(S3MultipartUploadMinParts, "S3MultipartUploadMinParts: %1"),
            ZU_SET_UINT32S(S3ConcurrentTaskLimit, "S3ConcurrentTaskLimit: %1"),
            ZU_SET_UINT32S(AzureRequestRetryTotalTimeoutSec, "AzureRequestRetryTotalTimeoutSec: %1"),
            ZU_SET_UINT32S(S3RequestRetryTotalTimeoutSec, "S3RequestRetryTotalTimeoutSec: %1"),
            ZU_SET_UINT32S(S3ManagementRequestRetryTotalTimeoutSec, "S3ManagementRequestRetryTotalTimeoutSec: %1"),
            ZU_SET_FLAG_LINE(AzureContentMd5CheckEnabled, "AzureContentMd5CheckEnabled: %1"),
            ZU_SET_UINT32S(AzureConcurrentTaskLimit, "AzureConcurrentTaskLimit: %1"),
            ZU_SET_FLAG_LINE(DisableStgDelayLoading, "DisableStgDelayLoading: %1"),
            ZU_SET_UINT64(MaxQuotaAllocationSize, "MaxQuotaAllocationSize: %1"),
            ZU_SET_UINT64(MaxImmutabilitySec, "MaxImmutabilitySec: %1"),
            ZU_SET_UINT64(MaxLongTermImmutabilitySec, "MaxLongTermImmutabilitySec: %1"),
            ZU_SET_FLAG_LINE(S3FipsMode, "S3FipsMode: %1"),
            ZU_SET_FLAG_LINE(EnableCloudBackupCheckpointVerification, "EnableCloudBackupCheckpointVerification: %1"),
            ZU_SET_UINT32S(AzureManagementRequestRetryTotalTimeoutSec, "AzureManagementRequestRetryTotalTimeoutSec: %1"),
            ZU_SET_UINT64(MinImmutabilitySec, "MinImmutabilitySec: %1"),
            ZU_SET_FLAG_LINE(UseS3ComplianceObjectLockMode, "UseS3ComplianceObjectLockMode: %1"),
            ZU_SET_FLAG_LINE(CloudStgIgnoreDeleteBlocksError, "CloudStgIgnoreDeleteBlocksError: %1"),
            ZU_SET_FLAG_LINE(ObjectStorageTLSRevocationCheck, "ObjectStorageTLSRevocationCheck: %1"),
            ZU_SET_UINT32S(ObjectStorageTlsRevocationCheckMode, "ObjectStorageTlsRevocationCheckMode: %1"),
            ZU_SET_FLAG_LINE(ObjectStorageTlsRevocationCheckCrlEnabled, "ObjectStorageTlsRevocationCheckCrlEnabled: %1"),
            ZU_SET_UINT32S(ObjectStorageTlsRevocationCrlLiveHours, "ObjectStorageTlsRevocationCrlLiveHours: %1"),
            ZU_SET_FLAG_LINE(ObjectStorageTlsRevocationCheckOcspDirectEnabled,
                             "ObjectStorageTlsRevocationCheckOcspDirectEnabled: %1"),
            ZU_SET_FLAG_LINE(ObjectStorageTlsRevocationCheckOcspStaplingEnabled,
                             "ObjectStorageTlsRevocationCheckOcspStaplingEnabled: %1"),
            ZU_SET_FLAG_LINE(ObjectStorageTlsRevocationCheckFullChainEnabled,
                             "ObjectStorageTlsRevocationCheckFullChainEnabled: %1"),
            ZU_SET_TEXT(ObjectStorageTlsRevocationCheckProxyEndpoint, "ObjectStorageTlsRevocationCheckProxyEndpoint: %1"),
            ZU_SET_TEXT(ObjectStorageTlsRevocationCheckProxyLogin, "ObjectStorageTlsRevocationCheckProxyLogin: %1"),
            ZU_SET(ObjectStorageTlsRevocationCheckProxyPassword, ObjectStorageTlsRevocationCheckProxyPassword,
                   member = value;
                   Line("ObjectStorageTlsRevocationCheckProxyPassword: %1", MaskedPassword(value))),
            ZU_SET_FLAG_LINE(ObjectStorageS3EnableFailoverToSingleBucket, "ObjectStorageS3EnableFailoverToSingleBucket: %1"),
        };
        // clang-format on
#undef ZU_SET_TEXT
#undef ZU_SET_UINT64
#undef ZU_SET_UINT64S
#undef ZU_SET_UINT32S
#undef ZU_SET_INT
#undef ZU_SET_FLAG_ENABLED
#undef ZU_SET_FLAG_LINE
#undef ZU_SET_FLAG
#undef ZU_SET
        return table;
    }
};

#define ZU_READ_OPTION_FORMS(Type)                                                                      \
    bool CAgentOptions::ReadOption(const std::wstring& key, Type& member, const config_ptr_t& config) { \
        return ReadAndLog(key, member, config, nullptr);                                                \
    }                                                                                                   \
    bool CAgentOptions::ReadOption(const std::wstring& key, Type& member, const config_ptr_t& config,   \
                                   const std::string& title) {                                          \
        return ReadAndLog(key, member, config, &title);                                                 \
    }
ZU_READ_OPTION_FORMS(bool)
ZU_READ_OPTION_FORMS(uint32_t)
ZU_READ_OPTION_FORMS(int32_t)
ZU_READ_OPTION_FORMS(uint64_t)
ZU_READ_OPTION_FORMS(std::string)
#undef ZU_READ_OPTION_FORMS

bool CAgentOptions::ReadPasswordOption(const std::wstring& key, std::string& member,
                                       const config_ptr_t& config) {
    // The value is a secret: the line names the key alone.
    if (!lin::ReadRegistryOption(config, key, member)) return false;
    Log().Message(FormatMessage("Non-default option '%1'", WideToUtf8NoThrow(key)));
    return true;
}

void CAgentOptions::Load() {
    logging::trace_t trace(Log(), "Loading options.");
    try {
        const config_ptr_t config = lin::ReadConfiguration(lin::GetAgentConfigPath());
        if (config) {
            agent_options_loader_t::load_state_t state;
            for (const agent_options_loader_t::load_step_t& step : agent_options_loader_t::Steps())
                step.run(*this, config, state);
            LogUnsupportedOptions(config);
        }
        trace.Leave();
    } catch (const std::exception& e) {
        trace.Fail();
        Log().Error("Failed to load registry options.", e);
    }
}

void CAgentOptions::LogUnsupportedOptions(const config_ptr_t& config) {
    for (const unsupported_option_t& option : kUnsupportedOptions) {
        if (option.skip) continue;
        bool ignored = false;
        if (ReadOption(option.key, ignored, config))
            Log().Message(FormatMessage("Unsupported option will not take any effect: '%1'",
                                        WideToUtf8NoThrow(option.key)));
    }
}

CAgentOptions::UInt32Set CAgentOptions::ParseReparseTagList(const std::string& text) {
    UInt32Set tags;
    if (text.empty()) return tags;
    std::vector<std::string> pieces;
    SplitString(text, ",", pieces, true);
    for (const std::string& piece : pieces) {
        const bool hex = StartsWithNoCase(piece, "0x");
        std::istringstream in(hex ? piece.substr(2) : piece);
        // Stream extraction: an empty or blank piece leaves the start value, a piece that does
        // not start with a digit gives 0.
        uint32_t tag = std::numeric_limits<uint32_t>::max();
        if (hex) in >> std::hex;
        in >> tag;
        tags.insert(tag);
    }
    return tags;
}

void CAgentOptions::SetOption(const std::string& name, const std::string& value) {
    const bool secret = EqualsNoCase(name, std::string(kProxyPasswordKey));
    Log().Message(FormatMessage("Defined non-default option value : option '%1', value '%2'.", name,
                                secret ? MaskedPassword(value) : value));
    for (const agent_options_loader_t::set_entry_t& entry : agent_options_loader_t::SetTable()) {
        if (EqualsNoCase(name, std::string(entry.name))) {
            entry.apply(*this, value);
            return;
        }
    }
    Log().Warning(FormatMessage("Unknown agent option: '%1'.", name));
}
