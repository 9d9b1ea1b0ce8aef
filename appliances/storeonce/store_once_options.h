#pragma once

#include <cstdint>
#include <string>

namespace storeonce {

// The settings of the StoreOnce client, read once from the agent configuration file
// (lin::GetAgentConfigPath) when the library context is made. Every key is optional: a missing
// file, a missing key or a value that does not convert leaves the coded default.
//
// Read-only after construction, so the getters take no lock; SetDllPath must not race with a
// load of the library (the directory is read only then).
class CStoreOnceOptions {
public:
    static constexpr uint64_t kDefaultLogLevel = 5;
    static constexpr uint64_t kDefaultMaxLogfileSize = 10485760;
    static constexpr int32_t kDefaultSwitch = 2;  // checksums and compression: neither 0 nor 1
    static constexpr int32_t kDefaultDataBufferSize = 20971520;

    // Sets the defaults and reads the file; never fails because of the configuration.
    CStoreOnceOptions();

    uint64_t GetLogLevel() const { return m_logLevel; }
    uint64_t GetMaxLogfileSize() const { return m_maxLogfileSize; }
    int32_t GetCommandPort() const { return m_commandPort; }
    int32_t GetDataPort() const { return m_dataPort; }
    std::string GetClientVersion() const { return m_clientVersion; }
    bool IsClientVersionCheckEnabled() const { return !m_disableClientVersionCheck; }
    bool IsRetryDataConnectionOnErrServerOffline() const { return m_retryDataOnServerOffline; }
    bool IsRetryCmdConnectionOnNoDevicesDiscovered() const { return m_retryCmdOnNoDevices; }
    bool IsLowBandwidthMode() const { return m_lowBandwidthMode; }
    int32_t GetPayloadChecksumsDisabled() const { return m_payloadChecksumsDisabled; }
    int32_t GetBodyPayloadCompressionDisabled() const { return m_bodyCompressionDisabled; }
    int32_t GetRetryCount() const { return m_retryCount; }
    int32_t GetRetryCountForFSOperation() const { return m_retryCountForFsOperation; }
    int32_t GetWriteDataBufferSize() const { return m_writeDataBufferSize; }
    int32_t GetReadDataBufferSize() const { return m_readDataBufferSize; }
    int32_t GetPreferredDedupMode() const { return m_preferredDedupMode; }
    bool IsInvalidSymbolsCheckEnabled() const { return !m_disableInvalidSymbolsCheck; }
    uint32_t GetTestConnectionTimeoutSec() const { return m_testConnectionTimeoutSec; }
    uint32_t GetCmdConnectionTimeoutSec() const { return m_cmdConnectionTimeoutSec; }
    // The wait in milliseconds, held at the largest 32-bit value instead of wrapping.
    uint32_t GetDataConnectionPoolWaitTimeoutMs() const;
    bool IsReadFromParentDisabled() const { return m_readFromParentDisabled; }
    uint32_t GetTcpSocketTimeoutMs() const { return m_tcpSocketTimeoutMs; }

    std::wstring GetDllPath() const { return m_dllPath; }
    // Logs "Dll path was changed. New path [<directory>]"; a library already loaded stays.
    void SetDllPath(const std::wstring& directory);

    uint32_t GetStoreListPageSize() const { return 20; }
    uint32_t GetCopyJobListPageSize() const { return 250; }
    uint32_t GetObjectListPageSize() const { return 500; }

private:
    void Load();

    uint64_t m_logLevel = kDefaultLogLevel;
    uint64_t m_maxLogfileSize = kDefaultMaxLogfileSize;
    int32_t m_commandPort = 9387;
    int32_t m_dataPort = 9388;
    std::wstring m_dllPath;
    std::wstring m_dllVersion = L"32.4.3.9";
    std::string m_clientVersion = "RHEL_x64_2025-01-16T11.56.52_4.3.9-2426.20";
    bool m_disableDllVersionCheck = false;
    bool m_disableClientVersionCheck = false;
    bool m_retryDataOnServerOffline = false;
    bool m_retryCmdOnNoDevices = false;
    bool m_lowBandwidthMode = false;
    int32_t m_payloadChecksumsDisabled = kDefaultSwitch;
    int32_t m_bodyCompressionDisabled = kDefaultSwitch;
    int32_t m_retryCount = 33;
    int32_t m_retryCountForFsOperation = 10;
    int32_t m_writeDataBufferSize = kDefaultDataBufferSize;
    int32_t m_readDataBufferSize = kDefaultDataBufferSize;
    int32_t m_preferredDedupMode = 1;
    int32_t m_maxWipBlockCount = 20000;
    int32_t m_wipBlockMinSizeForMetaFile = 1048576;
    bool m_disableInvalidSymbolsCheck = false;
    int32_t m_dataSessionKeepAliveSec = 1800;
    uint32_t m_testConnectionTimeoutSec = 20;
    uint32_t m_cmdConnectionTimeoutSec = 300;
    uint32_t m_dataConnectionPoolWaitTimeoutSec = 3600;
    uint32_t m_dataConnectionPoolDefaultSize = 10000;
    bool m_fastMoveFileDisabled = false;
    bool m_readFromParentDisabled = true;
    uint32_t m_tcpSocketTimeoutMs = 0;
};

}  // namespace storeonce
