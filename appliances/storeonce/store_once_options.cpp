/*
 * Overlays the coded defaults with what the agent configuration holds, in a single pass that the
 * constructor runs. Each key goes through ReadOption, which writes straight into the field and
 * logs the value; a few keys are then handed to ReportChanged, which compares the updated field
 * with its default. An exception ends the pass but not the construction. After that only
 * SetDllPath alters the object.
 */
#include "appliances/storeonce/store_once_options.h"

#include <algorithm>
#include <limits>

#include "appliances/storeonce/store_once_log.h"
#include "os/paths/path_text.h"
#include "threads/config/agent_config_path.h"
#include "threads/config/lin_etcconfig.h"
#include "threads/config/registry_option.h"

namespace storeonce {

namespace {

// The line is logged whenever the reader reports that it took a value, even one equal to the
// default: StoreOnceLogLevel=5 is logged although 5 is the default. The field's type selects T and
// so the conversion.
template <class T>
void ReadOption(const boost::shared_ptr<lin::lin_etcconfig_t>& config, const wchar_t* key, T& field) {
    if (lin::ReadRegistryOption(config, key, field))
        logging::storeonce_section.MessageFmt("Non-default option '%1': %2", std::wstring(key), field);
}

// T is deduced from both arguments, so a field and its default constant must have the same type or
// the call does not compile.
template <class T>
void ReportChanged(const char* format, const T& value, const T& defaultValue) {
    if (value != defaultValue) logging::storeonce_section.MessageFmt(format, value);
}

}  // namespace

// The other fields have in-class defaults, and all members are initialised before the body runs,
// so Load only overwrites. The library directory has no key in Load and starts as
// /opt/orsel/transport/storeonce.
CStoreOnceOptions::CStoreOnceOptions()
    : m_dllPath(util::PathCombine(std::wstring(L"/opt/orsel/transport"), L"storeonce")) {
    Load();
}

void CStoreOnceOptions::Load() {
    logging::storeonce_section.Message("Loading registry options.");
    // One handler covers the whole pass: if a read throws, the keys before it keep their new
    // values and those after it keep their defaults.
    try {
        const auto config = lin::ReadConfiguration(lin::GetAgentConfigPath());
        ReadOption(config, L"StoreOnceLogLevel", m_logLevel);
        // Must follow the read of the same key, since it looks at the field and not at the file.
        ReportChanged("StoreOnceLogLevel: %1", m_logLevel, kDefaultLogLevel);
        ReadOption(config, L"StoreOnceMaxLogfileSize", m_maxLogfileSize);
        ReportChanged("StoreOnceMaxLogfileSize: %1", m_maxLogfileSize, kDefaultMaxLogfileSize);
        ReadOption(config, L"StoreOnceCommandPort", m_commandPort);
        ReadOption(config, L"StoreOnceDataPort", m_dataPort);
        ReadOption(config, L"StoreOnceDllVersion", m_dllVersion);
        ReadOption(config, L"StoreOnceClientVersion", m_clientVersion);
        ReadOption(config, L"StoreDisableDllVersionCheck", m_disableDllVersionCheck);
        ReadOption(config, L"StoreDisableClientVersionCheck", m_disableClientVersionCheck);
        ReadOption(config, L"StoreOnceRetryDataConnectionOnErrServerOffline", m_retryDataOnServerOffline);
        ReadOption(config, L"StoreOnceRetryCmdConnectionOnNoDevicesDiscovered", m_retryCmdOnNoDevices);
        ReadOption(config, L"UseLowBandwithMode", m_lowBandwidthMode);
        // An integer, not a bool, so that the default 2 stays distinct from an explicit 0 or 1;
        // either of those is reported as changed.
        ReadOption(config, L"PayloadChecksumsDisabled", m_payloadChecksumsDisabled);
        ReportChanged("PayloadChecksumsDisabled: %1", m_payloadChecksumsDisabled, kDefaultSwitch);
        ReadOption(config, L"BodyPayloadCompressionDisabled", m_bodyCompressionDisabled);
        ReportChanged("BodyPayloadCompressionDisabled: %1", m_bodyCompressionDisabled, kDefaultSwitch);
        ReadOption(config, L"RetryCount", m_retryCount);
        ReadOption(config, L"RetryCountForFSOperation", m_retryCountForFsOperation);
        ReadOption(config, L"WriteDataBufferSize", m_writeDataBufferSize);
        ReadOption(config, L"ReadDataBufferSize", m_readDataBufferSize);
        ReportChanged("ReadDataBufferSize: %1", m_readDataBufferSize, kDefaultDataBufferSize);
        ReadOption(config, L"PreferredDedupMode", m_preferredDedupMode);
        ReadOption(config, L"MaxWipBlockCount", m_maxWipBlockCount);
        ReadOption(config, L"WipBlockMinSizeForMetaFile", m_wipBlockMinSizeForMetaFile);
        ReadOption(config, L"StoreOnceDisableInvalidSymbolsCheck", m_disableInvalidSymbolsCheck);
        ReadOption(config, L"StoreOnceDataSessionKeepAliveSec", m_dataSessionKeepAliveSec);
        ReadOption(config, L"StoreOnceTestConnectionTimeoutSec", m_testConnectionTimeoutSec);
        ReadOption(config, L"StoreOnceCmdConnectionTimeoutSec", m_cmdConnectionTimeoutSec);
        ReadOption(config, L"StoreOnceDataConnectionPoolWaitTimeoutSec", m_dataConnectionPoolWaitTimeoutSec);
        ReadOption(config, L"StoreOnceDataConnectionPoolDefaultSize", m_dataConnectionPoolDefaultSize);
        ReadOption(config, L"PluginsHostStoreOnceFastMoveFileDisabled", m_fastMoveFileDisabled);
        ReadOption(config, L"StoreOnceReadFromParentDisabled", m_readFromParentDisabled);
        ReadOption(config, L"StoreOnceTcpSocketTimeoutMs", m_tcpSocketTimeoutMs);
    } catch (const std::exception& e) {
        logging::storeonce_section.Error("Failed to load registry options.", e);
    }
}

uint32_t CStoreOnceOptions::GetDataConnectionPoolWaitTimeoutMs() const {
    // Widened before the multiplication: 4294968 seconds give 4294968000, which in 32 bits would
    // wrap to 704.
    const uint64_t ms = static_cast<uint64_t>(m_dataConnectionPoolWaitTimeoutSec) * 1000u;
    // The narrowing cast loses nothing because the value is capped first: 4294967000 passes
    // unchanged, 4294968000 becomes 4294967295.
    return static_cast<uint32_t>(std::min<uint64_t>(ms, std::numeric_limits<uint32_t>::max()));
}

// The directory is stored exactly as given; unlike the default, no "storeonce" level is appended
// to it.
void CStoreOnceOptions::SetDllPath(const std::wstring& directory) {
    logging::storeonce_section.MessageFmt("Dll path was changed. New path [{}]", directory);
    m_dllPath = directory;
}

}  // namespace storeonce
