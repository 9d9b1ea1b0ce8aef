#include "appliances/ddboost/options/ddboost_options.h"

#include <string>
#include <variant>

#include "appliances/ddboost/log/ddboost_log_section.h"
#include "core/format/format_message.h"
#include "core/text/encoding.h"
#include "core/util/singleton_manager.h"
#include "logging/trace.h"
#include "threads/config/agent_config_path.h"
#include "threads/config/lin_etcconfig.h"
#include "threads/config/registry_option.h"

namespace ddboost {

namespace {

// Kilobyte values whose byte count fits 32 bits and is not zero.
constexpr uint32_t kMaxBlockSizeKb = (UINT32_MAX >> 10);

struct option_key_t {
    const wchar_t* key;
    std::variant<uint32_t CDDBoostOptions::*, bool CDDBoostOptions::*> member;
    bool kilobytes = false;
};

}  // namespace

boost::shared_ptr<CDDBoostOptions> CDDBoostOptions::Instance() {
    return util::CSingletonManager::GetSingleton<CDDBoostOptions>();
}

CDDBoostOptions::CDDBoostOptions() {
    Load();
}

CDDBoostOptions::~CDDBoostOptions() {
    logging::ddboost_section.Message("Destroying CDDBoostOptions");
}

void CDDBoostOptions::Load() {
    using self_t = CDDBoostOptions;
    const option_key_t keys[] = {
        {L"DDBoostLogLevel", &self_t::m_logLevel},
        {L"DDBoostRetryCount", &self_t::m_retryCount},
        {L"DDBoostRetryOpenFileCount", &self_t::m_retryOpenFileCount},
        {L"DDBoostRetryWaitSec", &self_t::m_retryWaitSec},
        {L"DDBoostOperationTimeoutSec", &self_t::m_operationTimeoutSec},
        {L"DDBoostDspReopenFileDisable", &self_t::m_dspReopenFileDisable},
        {L"DDBoostDspCheckFreqGb", &self_t::m_dspCheckFreqGb},
        {L"DDBoostMultiReadThreadCount", &self_t::m_multiReadThreadCount},
        {L"DDBoostMultiReadBlockSizeKb", &self_t::m_multiReadBlockSizeKb, true},
        {L"DDBoostSkipInvalidSymbolsEnable", &self_t::m_skipInvalidSymbolsEnable},
        {L"DDBoostMaxConnectionsCount", &self_t::m_maxConnectionsCount},
        {L"DDBoostLogMaxConnectionsLimitExceeded", &self_t::m_logMaxConnectionsLimitExceeded},
        {L"DDBoostCheckConnectionTimeoutSec", &self_t::m_checkConnectionTimeoutSec},
        {L"DDBoostFileConnectionStatsLoggingEnabled", &self_t::m_fileConnectionStatsLoggingEnabled},
        {L"DDBoostStgKeepAliveTimeoutSec", &self_t::m_stgKeepAliveTimeoutSec},
        {L"DDBoostReopenWriteFileOnTouchEnabled", &self_t::m_reopenWriteFileOnTouchEnabled},
        {L"DDBoostReopenWriteFileOnTouchIntervalSec", &self_t::m_reopenWriteFileOnTouchIntervalSec},
        {L"DDBoostMaxReadBlockSizeKb", &self_t::m_maxReadBlockSizeKb, true},
        {L"DDBoostCachedConnectionReopenTimeoutSec", &self_t::m_cachedConnectionReopenTimeoutSec},
        {L"DDBoostIsReadAheadForceDisabled", &self_t::m_isReadAheadForceDisabled},
        {L"DDBoostFileCommanderConnectionPoolSize", &self_t::m_fileCommanderConnectionPoolSize},
    };
    logging::trace_t trace(logging::ddboost_section, "Loading DDBoost registry options");
    try {
        const boost::shared_ptr<lin::lin_etcconfig_t> config =
            lin::ReadConfiguration(lin::GetAgentConfigPath());
        for (const option_key_t& option : keys) {
            const std::string key = WideToUtf8NoThrow(option.key);
            if (const auto* flag = std::get_if<bool self_t::*>(&option.member)) {
                bool value = false;
                if (!lin::ReadRegistryOption(config, option.key, value)) continue;
                this->*(*flag) = value;
                logging::ddboost_section.Message(
                    FormatMessage("Non-default option '%1': %2", key, value ? 1 : 0));
                continue;
            }
            const auto number = std::get<uint32_t self_t::*>(option.member);
            uint32_t value = 0;
            if (!lin::ReadRegistryOption(config, option.key, value)) continue;
            if (option.kilobytes && (value == 0 || value > kMaxBlockSizeKb)) {
                logging::ddboost_section.Warning(FormatMessage(
                    "Option '%1' value %2 is out of range (1 to %3 KB). The default %4 KB is used.", key,
                    value, kMaxBlockSizeKb, this->*number));
                continue;
            }
            this->*number = value;
            logging::ddboost_section.Message(FormatMessage("Non-default option '%1': %2", key, value));
        }
        trace.Leave();
    } catch (const std::exception& e) {
        trace.Fail();
        logging::ddboost_section.Error("Failed to load registry options.", e);
    }
}

}  // namespace ddboost
