#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace lin {
class lin_etcconfig_t;
}

// What an endpoint's name resolves to first.
enum EEndpointResolvePreference : int32_t { erpAny = 0, erpPreferIPv4 = 1, erpPreferIPv6 = 2 };

// The process-wide set of tunable agent options, each with its coded default (the list in
// agent_option_list.h) and a getter named Get followed by its key.
//
// Threads: the record holds no lock. Any thread may read options; the loader and the setters must
// run before the threads that read options start, since they write members without synchronisation.
class CAgentOptions {
public:
    using OptUInt32 = boost::optional<uint32_t>;
    using OptInt32 = boost::optional<int32_t>;
    using OptBool = boost::optional<bool>;
    using UInt32Set = std::set<uint32_t>;
    using Int64List = std::vector<int64_t>;

    // The single instance, built with the coded defaults on first use.
    static CAgentOptions& Instance();

    CAgentOptions() = default;

    using config_ptr_t = boost::shared_ptr<lin::lin_etcconfig_t>;

    // The agent configuration file the options are loaded from; it does not depend on any member.
    static std::string GetConfigPath();

    // Overwrites every member whose key the agent configuration file (lin::GetAgentConfigPath,
    // by default GetConfigPath) holds, keys matched without regard to case, and writes a line on
    // the general log section for every value taken over; absent keys leave their members as
    // they are. A missing or rejected file changes nothing. Never throws: a failure is logged as
    // "Failed to load registry options." and the members read so far stay.
    void Load();

    // Sets one of the options that may change at run time, named without regard to case, from
    // its text, and logs it; an unknown name is logged as a warning and changes nothing. A
    // number or flag that cannot be read throws exc::runtime_exc_t and leaves the member as it
    // was. The proxy password is shown as "***" (or "<empty>"), never as itself.
    void SetOption(const std::string& name, const std::string& value);

    // Comma-separated reparse tags: "0x" (any case) then hexadecimal, or decimal; an empty piece
    // gives 4294967295 and a piece that does not start with a digit gives 0.
    static UInt32Set ParseReparseTagList(const std::string& text);

    // Logs "Unsupported option will not take any effect: '<key>'" for every key of the options
    // that are no longer supported that the configuration holds.
    static void LogUnsupportedOptions(const config_ptr_t& config);

    // Read one key into the member; true when the key was present. The titled forms log
    // "<title>: <value>", the others "Non-default option '<key>': <value>"; booleans show as 1
    // or 0. The password form logs the key alone.
    static bool ReadOption(const std::wstring& key, bool& member, const config_ptr_t& config);
    static bool ReadOption(const std::wstring& key, bool& member, const config_ptr_t& config,
                           const std::string& title);
    static bool ReadOption(const std::wstring& key, uint32_t& member, const config_ptr_t& config);
    static bool ReadOption(const std::wstring& key, uint32_t& member, const config_ptr_t& config,
                           const std::string& title);
    static bool ReadOption(const std::wstring& key, int32_t& member, const config_ptr_t& config);
    static bool ReadOption(const std::wstring& key, int32_t& member, const config_ptr_t& config,
                           const std::string& title);
    static bool ReadOption(const std::wstring& key, uint64_t& member, const config_ptr_t& config);
    static bool ReadOption(const std::wstring& key, uint64_t& member, const config_ptr_t& config,
                           const std::string& title);
    static bool ReadOption(const std::wstring& key, std::string& member, const config_ptr_t& config);
    static bool ReadOption(const std::wstring& key, std::string& member, const config_ptr_t& config,
                           const std::string& title);
    static bool ReadPasswordOption(const std::wstring& key, std::string& member, const config_ptr_t& config);

#define ZU_AGENT_OPTION_GETTER_ByValue(Type, Key) \
    Type Get##Key() const {                       \
        return Key;                               \
    }
#define ZU_AGENT_OPTION_GETTER_ByRef(Type, Key) \
    const Type& Get##Key() const {              \
        return Key;                             \
    }
#define ZU_AGENT_OPTION_GETTER_None(Type, Key)
#define ZU_AGENT_OPTION(Type, Key, Default, Read, Title, Getter) ZU_AGENT_OPTION_GETTER_##Getter(Type, Key)
#include "options/agent/agent_option_list.h"
#undef ZU_AGENT_OPTION
#undef ZU_AGENT_OPTION_GETTER_ByValue
#undef ZU_AGENT_OPTION_GETTER_ByRef
#undef ZU_AGENT_OPTION_GETTER_None

    // Derived getters.
    int32_t GetRepoBusyTimeoutMs() const;
    // The idle limit of MTA threads in milliseconds, at most 24 days (a larger setting is logged).
    int32_t GetMtaThreadMaxIdleMs() const;
    uint32_t GetSharedMemBufferSizeBytes() const;
    uint64_t GetReFSFileGrowthSizeBytes() const;
    double GetThrottlingAsyncSyncPercent() const;
    double GetThrottlingMaxPercent() const;
    bool IsDataMoverLegacyIOMode() const;
    // Throws exc::runtime_exc_t when the member is not valid UTF-8.
    std::wstring GetTempFolderOverride() const;
    // The system temporary folder (TMPDIR or "/tmp", with a trailing "/").
    std::wstring GetTempDirectory() const;

    const std::wstring& GetRegistryRoot() const {
        return m_registryRoot;
    }
    void SetRegistryRoot(const std::wstring& root) {
        m_registryRoot = root;
    }
    std::wstring GetMountServiceKey() const {
        return m_mountServiceKey;
    }
    void SetMountServiceKey(const std::wstring& key) {
        m_mountServiceKey = key;
    }
    std::wstring GetInstallationPathValue() const {
        return m_installationPathValue;
    }
    void SetInstallationPathValue(const std::wstring& name) {
        m_installationPathValue = name;
    }
    void SetTerminateAfterPipelineTimeouts(int32_t count) {
        TerminateAfterPipelineTimeouts = count;
    }

    // Calls visitor(key, member) for every keyed option in declaration order.
    template <class Visitor>
    void VisitOptions(Visitor&& visitor) const {
#define ZU_AGENT_OPTION(Type, Key, Default, Read, Title, Getter) visitor(#Key, Key);
#include "options/agent/agent_option_list.h"
#undef ZU_AGENT_OPTION
    }

private:
    friend struct CAgentOptionsTestAccess;
    friend struct agent_options_loader_t;

    std::wstring m_registryRoot = L"SOFTWARE\\Orsel\\Orsel Tarn";
#define ZU_AGENT_OPTION(Type, Key, Default, Read, Title, Getter) Type Key = Default;
#include "options/agent/agent_option_list.h"
#undef ZU_AGENT_OPTION
    std::wstring m_mountServiceKey = L"SOFTWARE\\Orsel\\OrselMountService";
    std::wstring m_installationPathValue = L"InstallationPath";
};
