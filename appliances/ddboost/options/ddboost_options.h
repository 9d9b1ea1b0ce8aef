#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>

namespace ddboost {

// The DD Boost client's tuning values: 21 keys of the agent configuration file
// (lin::GetAgentConfigPath), each with a coded default, read once when the object is made and
// never again. Every key the file holds is logged as "Non-default option '<key>': <value>"
// (booleans 1 or 0), even when it equals the default.
//
// The two kilobyte keys are returned in bytes as 32-bit counts, so they take values from 1 to
// 4194303: a value outside that range would give a read size of zero and is refused with a
// warning, keeping the default.
//
// Threads: written only by the constructor; any thread reads the getters afterwards.
class CDDBoostOptions {
public:
    // The process-wide options, made and loaded on the first call through the singleton manager
    // (whose failures propagate with "Failed to get singleton. Type: [<type>]").
    static boost::shared_ptr<CDDBoostOptions> Instance();

    // Loads from the agent configuration file under the trace "Loading DDBoost registry
    // options"; a file that cannot be read leaves every default.
    CDDBoostOptions();
    // Writes "Destroying CDDBoostOptions".
    ~CDDBoostOptions();

    uint32_t GetLogLevel() const { return m_logLevel; }
    uint32_t GetRetryCount() const { return m_retryCount; }
    uint32_t GetRetryOpenFileCount() const { return m_retryOpenFileCount; }
    uint32_t GetRetryWaitSec() const { return m_retryWaitSec; }
    uint32_t GetOperationTimeoutSec() const { return m_operationTimeoutSec; }
    bool GetDspReopenFileDisable() const { return m_dspReopenFileDisable; }
    uint32_t GetDspCheckFreqGb() const { return m_dspCheckFreqGb; }
    uint32_t GetMultiReadThreadCount() const { return m_multiReadThreadCount; }
    // Bytes.
    uint32_t GetMultiReadBlockSize() const { return m_multiReadBlockSizeKb << 10; }
    bool GetSkipInvalidSymbolsEnable() const { return m_skipInvalidSymbolsEnable; }
    uint32_t GetMaxConnectionsCount() const { return m_maxConnectionsCount; }
    bool GetLogMaxConnectionsLimitExceeded() const { return m_logMaxConnectionsLimitExceeded; }
    uint32_t GetCheckConnectionTimeoutSec() const { return m_checkConnectionTimeoutSec; }
    bool GetFileConnectionStatsLoggingEnabled() const { return m_fileConnectionStatsLoggingEnabled; }
    uint32_t GetStgKeepAliveTimeoutSec() const { return m_stgKeepAliveTimeoutSec; }
    bool GetReopenWriteFileOnTouchEnabled() const { return m_reopenWriteFileOnTouchEnabled; }
    uint32_t GetReopenWriteFileOnTouchIntervalSec() const { return m_reopenWriteFileOnTouchIntervalSec; }
    // Bytes.
    uint32_t GetMaxReadBlockSize() const { return m_maxReadBlockSizeKb << 10; }
    uint32_t GetCachedConnectionReopenTimeoutSec() const { return m_cachedConnectionReopenTimeoutSec; }
    bool GetIsReadAheadForceDisabled() const { return m_isReadAheadForceDisabled; }
    uint32_t GetFileCommanderConnectionPoolSize() const { return m_fileCommanderConnectionPoolSize; }

private:
    void Load();

    uint32_t m_logLevel = 2;
    uint32_t m_retryCount = 0;
    uint32_t m_retryOpenFileCount = 10;
    uint32_t m_retryWaitSec = 5;
    uint32_t m_operationTimeoutSec = 1200;
    bool m_dspReopenFileDisable = false;
    uint32_t m_dspCheckFreqGb = 2;
    uint32_t m_multiReadThreadCount = 32;
    uint32_t m_multiReadBlockSizeKb = 1024;
    bool m_skipInvalidSymbolsEnable = true;
    uint32_t m_maxConnectionsCount = 120;
    bool m_logMaxConnectionsLimitExceeded = false;
    uint32_t m_checkConnectionTimeoutSec = 60;
    bool m_fileConnectionStatsLoggingEnabled = false;
    uint32_t m_stgKeepAliveTimeoutSec = 900;
    bool m_reopenWriteFileOnTouchEnabled = false;
    uint32_t m_reopenWriteFileOnTouchIntervalSec = 3600;
    uint32_t m_maxReadBlockSizeKb = 1024;
    uint32_t m_cachedConnectionReopenTimeoutSec = 300;
    bool m_isReadAheadForceDisabled = false;
    uint32_t m_fileCommanderConnectionPoolSize = 120;
};

}  // namespace ddboost
