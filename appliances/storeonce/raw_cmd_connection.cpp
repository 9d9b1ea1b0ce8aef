#include "appliances/storeonce/raw_cmd_connection.h"

#include <boost/make_shared.hpp>
#include <cstring>
#include <vector>

#include "appliances/storeonce/catalyst_errors.h"
#include "appliances/storeonce/catalyst_records.h"
#include "appliances/storeonce/retry_timing.h"
#include "appliances/storeonce/session_log_path.h"
#include "appliances/storeonce/store_once_exc.h"
#include "appliances/storeonce/store_once_lib_ctx.h"
#include "appliances/storeonce/store_once_log.h"
#include "core/exc/runtime_exc.h"
#include "core/text/encoding.h"
#include "core/text/no_case.h"
#include "core/text/parse.h"
#include "logging/trace.h"

namespace storeonce {

namespace {

constexpr uint64_t kNoTimeoutSpanMs = 1814400ull * 1000;  // 21 days

std::string SessionCount(uint64_t free, uint64_t maximum) {
    return FormatMessage("%1 of %2", free, maximum);
}

}  // namespace

CStoreOnceRawCmdConnection::CStoreOnceRawCmdConnection(const std::wstring& host, const std::wstring& user,
                                                       const std::wstring& password, bool checksumsDisabled,
                                                       bool compressionDisabled, uint32_t timeoutSec)
    : m_storageName(WideToMultiByte(host)) {
    std::memset(&m_serverProperties, 0, sizeof(m_serverProperties));
    m_api = CStoreOnceLibCtx::Instance()->GetApi();
    Open(user, password, checksumsDisabled, compressionDisabled, timeoutSec);
}

CStoreOnceRawCmdConnection::~CStoreOnceRawCmdConnection() {
    Close();
}

boost::shared_ptr<CStoreOnceRawCmdConnection> CStoreOnceRawCmdConnection::Create(const std::wstring& host,
                                                                                 const std::wstring& user,
                                                                                 const std::wstring& password,
                                                                                 bool checksumsDisabled,
                                                                                 bool compressionDisabled) {
    const uint32_t timeoutSec = CStoreOnceLibCtx::Instance()->GetOptions()->GetCmdConnectionTimeoutSec();
    return boost::make_shared<CStoreOnceRawCmdConnection>(host, user, password, checksumsDisabled,
                                                          compressionDisabled, timeoutSec);
}

boost::shared_ptr<CStoreOnceRawCmdConnection> CStoreOnceRawCmdConnection::Create(const std::wstring& host,
                                                                                 const std::wstring& store) {
    const auto credentials = CStoreOnceLibCtx::Instance()->GetCredentials(host, store);
    return Create(host, credentials->GetUserName(), credentials->GetPassword(), false, false);
}

void CStoreOnceRawCmdConnection::Open(const std::wstring& user, const std::wstring& password,
                                      bool checksumsDisabled, bool compressionDisabled, uint32_t timeoutSec) {
    const auto options = CStoreOnceLibCtx::Instance()->GetOptions();
    const int32_t retryCount = options->GetRetryCount();
    const int64_t attempts = static_cast<int64_t>(retryCount) + 1;
    logging::trace_t trace(
        logging::storeonce_section,
        FormatMessage("Creating command connection to storage [%1]. Retry count: [%2], Retry "
                      "timeout: [%3] sec",
                      m_storageName, attempts, timeoutSec));
    const std::string userName = WideToMultiByte(user);

    const auto descriptor = MakeSessionLogDescriptor(*m_api, GetSessionLogFilePath(L"CmdSession"),
                                                     options->GetLogLevel(), options->GetMaxLogfileSize());
    auto sessionOptions = boost::make_shared<OSCLT_sSessionOptionsType>();
    std::memset(sessionOptions.get(), 0, sizeof(OSCLT_sSessionOptionsType));
    sessionOptions->compressionDisabled = compressionDisabled ? 1 : 0;
    sessionOptions->checksumsDisabled = checksumsDisabled ? 1 : 0;
    sessionOptions->tcpSocketTimeoutMs = options->GetTcpSocketTimeoutMs();
    sessionOptions->tcpSocketTimeoutMs2 = options->GetTcpSocketTimeoutMs();

    OSCMN_sAddressPortType address;
    std::memset(&address, 0, sizeof(address));
    if (m_storageName.size() >= sizeof(address.host)) throw exc::runtime_exc_t("Failed to copy string");
    std::memcpy(address.host, m_storageName.data(), m_storageName.size());
    address.length = static_cast<uint32_t>(m_storageName.size());
    address.port = static_cast<uint16_t>(options->GetCommandPort());

    // Wiped when it goes, at the end of the open.
    const auto credentials = MakeCredentials(user, password, std::wstring());
    const bool retryNoDevices = options->IsRetryCmdConnectionOnNoDevicesDiscovered();

    const uint64_t start = MonotonicNowMs();
    const uint64_t deadline = start + (timeoutSec == 0 ? kNoTimeoutSpanMs : uint64_t{timeoutSec} * 1000);
    int32_t result = 0;
    for (int64_t i = 0; i < attempts; ++i) {
        const uint64_t now = MonotonicNowMs();
        if (now >= deadline) break;
        if (i > 0) {
            const uint64_t secondsLeft = (deadline - now) / 1000;
            const uint32_t sleep = static_cast<uint32_t>(
                std::min<uint64_t>(RetryWaitSeconds(static_cast<uint32_t>(i)), secondsLeft));
            logging::storeonce_section.MessageFmt("Retrying to connect to [{}]. Retry: [{}], Sleep: [{}] sec",
                                                  m_storageName, i, sleep);
            SleepSeconds(sleep);
            // No attempt at or after the deadline, also when the wait ran up to it.
            if (MonotonicNowMs() >= deadline) break;
        }
        result = m_api->osCltCmd_OpenCommandSession(descriptor.get(), sessionOptions.get(), &address,
                                                    credentials.get(), &m_session);
        if (result == 0) {
            try {
                ReadAndLogServerProperties();
            } catch (...) {
                // The session is open: close it before the failure leaves, or it stays open on the
                // appliance with no one to close it.
                Close();
                throw;
            }
            trace.Done(FormatMessage("Connection was successfully created. Ref: [%1]", GetReference()));
            return;
        }
        const bool retry = result == catalyst_error::kServerOffline ||
                           result == catalyst_error::kTooManySessions ||
                           (result == catalyst_error::kNoDevicesDiscovered && retryNoDevices);
        if (!retry)
            throw storeonce_exc_t(
                result, FormatMessage("Failed to connect to {} as user {}.", m_storageName, userName));
        logging::storeonce_section.WarningFmt("Failed to connect to [{}] as user [{}]", m_storageName,
                                              userName);
    }
    if (result == catalyst_error::kTooManySessions) {
        throw exc::runtime_exc_t(FormatMessage(
            "Failed to connect to {} as user {}: maximum count of concurrent connections has been exceeded.",
            m_storageName, userName));
    }
    throw storeonce_exc_t(result,
                          FormatMessage("Failed to connect to {} as user {}.", m_storageName, userName));
}

void CStoreOnceRawCmdConnection::ReadAndLogServerProperties() {
    std::memset(&m_serverProperties, 0, sizeof(m_serverProperties));
    const int32_t result = ReadServerProperties(m_serverProperties);
    if (result != 0)
        throw storeonce_exc_t(result, FormatMessage("Failed to get server '%1' info.", m_storageName));
    const bool isVsa = m_api->osClt_IsServerVSA(m_serverProperties.vsaValue) != 0;
    const SServerProperties& p = m_serverProperties;
    logging::storeonce_section.MessageFmt(
        "Storage OS: [{}], Serial: [{}], IsVSA: [{}], FreeDataSession: [{}], FreeCmdSession: [{}], "
        "ResourcesUnavailable: [{}], MaximumOpenParentsPerCloneSession: [{}]",
        GetSoftwareVersion(p), GetSerialNumber(p), isVsa,
        SessionCount(p.freeDataSessions, p.maximumDataSessions),
        SessionCount(p.freeCommandSessions, p.maximumCommandSessions), p.resourcesUnavailable != 0,
        p.maximumOpenParentsPerSession);
}

void CStoreOnceRawCmdConnection::Close() noexcept {
    try {
        logging::trace_t trace(logging::storeonce_section,
                               FormatMessage("Destroying command connection '%1'.", GetReference()));
        const int32_t result = m_api->osCltCmd_CloseCommandSession(&m_session);
        if (result != 0)
            logging::storeonce_section.Error(storeonce_exc_t(
                result, FormatMessage("Failed to disconnect from storage '%1'.", m_storageName)));
        trace.Leave();
    } catch (const std::exception& e) {
        logging::storeonce_section.Error(e);
    }
}

std::string CStoreOnceRawCmdConnection::GetReference() const {
    return FormatMessage("%1:%2", m_storageName, m_session);
}

bool CStoreOnceRawCmdConnection::IsCofcServer(const std::string& host) {
    return StartsWithNoCase(host, std::string_view("COFC-"));
}

bool CStoreOnceRawCmdConnection::ParseStorageOsVersion(const std::string& text, int32_t& major,
                                                       int32_t& minor, int32_t& patch) {
    major = minor = patch = 0;
    logging::trace_fail_t trace(logging::storeonce_section,
                                FormatMessage("Parsing HP StoreOnce OS Version '%1'.", text));
    std::vector<std::string> pieces;
    std::string piece;
    for (const char c : text + ".") {
        if (c == '.' || c == '-') {
            if (!piece.empty()) pieces.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (pieces.size() < 3) return false;
    major = ParseInt<int32_t>(pieces[0]);
    minor = ParseInt<int32_t>(pieces[1]);
    patch = ParseInt<int32_t>(pieces[2]);
    trace.SetOk();
    return true;
}

void CStoreOnceRawCmdConnection::CheckStorageCompatibility(const std::wstring& host, const std::wstring& user,
                                                           const std::wstring& password) {
    const uint32_t timeoutSec = CStoreOnceLibCtx::Instance()->GetOptions()->GetTestConnectionTimeoutSec();
    // The session closes when this goes, also when the check throws.
    const CStoreOnceRawCmdConnection session(host, user, password, true, true, timeoutSec);
    const std::string version = GetSoftwareVersion(session.GetServerProperties());
    logging::storeonce_section.MessageFmt(
        "Checking that HP StoreOnce OS '%1' is compatible with SDK Library.", version);
    int32_t major = 0, minor = 0, patch = 0;
    if (!ParseStorageOsVersion(version, major, minor, patch)) return;
    std::string required;
    if (major == 4 && (minor < 2 || (minor == 2 && patch < 3)))
        required = "4.2.3";
    else if ((major == 3 && (minor < 18 || (minor == 18 && patch < 18))) || major <= 2)
        required = "3.18.18";
    if (required.empty()) return;
    logging::storeonce_section.ErrorFmt("HP StoreOnce OS Version '%1.%2.%3' is not compatible.", major, minor,
                                        patch);
    throw exc::runtime_exc_t(FormatMessage(
        "HP StoreOnce software version %1 or later is required to use Catalyst integration", required));
}

#define ZU_SO_FORWARD(call, ...)               \
    std::lock_guard<std::mutex> lock(m_mutex); \
    return m_api->call(&m_session, __VA_ARGS__)

int32_t CStoreOnceRawCmdConnection::ReadServerProperties(SServerProperties& properties) {
    ZU_SO_FORWARD(osCltCmd_GetServerProperties, &properties);
}

int32_t CStoreOnceRawCmdConnection::CreateObject(const void* storeKey, const void* objectKey,
                                                 const void* storageMode, const void* tags,
                                                 const void* metadata) {
    ZU_SO_FORWARD(osCltCmd_CreateObject, storeKey, objectKey, storageMode, tags, metadata);
}

int32_t CStoreOnceRawCmdConnection::DeleteObject(const void* storeKey, const void* objectKey) {
    ZU_SO_FORWARD(osCltCmd_DeleteObject, storeKey, objectKey);
}

int32_t CStoreOnceRawCmdConnection::ModifyObjectMeta(const void* storeKey, const void* objectKey,
                                                     const void* tags, const void* metadata) {
    ZU_SO_FORWARD(osCltCmd_ModifyObjectMeta, storeKey, objectKey, tags, metadata);
}

int32_t CStoreOnceRawCmdConnection::ListObjectStores(const void* filter, uint32_t pageSize, void* stores,
                                                     void* storeProperties, uint64_t reserved, void* context,
                                                     uint8_t* more, uint32_t* count) {
    ZU_SO_FORWARD(osCltCmd_ListObjectStores, filter, pageSize, stores, storeProperties, reserved, context,
                  more, count);
}

int32_t CStoreOnceRawCmdConnection::ListObjects(const void* storeKey, const void* filter, uint8_t flag1,
                                                uint8_t flag2, uint32_t pageSize, void* objects,
                                                uint64_t reserved, void* position, void* context,
                                                uint8_t* more, uint32_t* count) {
    ZU_SO_FORWARD(osCltCmd_ListObjects, storeKey, filter, flag1, flag2, pageSize, objects, reserved, position,
                  context, more, count);
}

int32_t CStoreOnceRawCmdConnection::QueueObjectCopyJob(
    const void* storeKey, const void* objectKey, const void* extent, const void* destination,
    uint16_t commandPort, uint16_t dataPort, const void* credentials, const void* destinationStoreKey,
    const void* destinationObjectKey, uint64_t copyOption, const void* jobReference, uint64_t* jobId) {
    ZU_SO_FORWARD(osCltCmd_QueueObjectCopyJob, storeKey, objectKey, extent, destination, commandPort,
                  dataPort, credentials, destinationStoreKey, destinationObjectKey, copyOption, jobReference,
                  jobId);
}

int32_t CStoreOnceRawCmdConnection::CancelOriginObjectCopyJob(const void* storeKey, uint64_t jobId) {
    ZU_SO_FORWARD(osCltCmd_CancelOriginObjectCopyJob, storeKey, jobId);
}

int32_t CStoreOnceRawCmdConnection::CancelDestinationObjectCopyJob(const void* storeKey, uint64_t jobId) {
    ZU_SO_FORWARD(osCltCmd_CancelDestinationObjectCopyJob, storeKey, jobId);
}

int32_t CStoreOnceRawCmdConnection::ListOriginObjectCopyJobs(const void* storeKey, const void* filter,
                                                             uint8_t flag, uint32_t pageSize, void* jobs,
                                                             void* context, uint8_t* more, uint32_t* count,
                                                             uint32_t* extra) {
    ZU_SO_FORWARD(osCltCmd_ListOriginObjectCopyJobs, storeKey, filter, flag, pageSize, jobs, context, more,
                  count, extra);
}

int32_t CStoreOnceRawCmdConnection::ListDestinationObjectCopyJobs(const void* storeKey, const void* filter,
                                                                  uint8_t flag, uint32_t pageSize, void* jobs,
                                                                  void* context, uint8_t* more,
                                                                  uint32_t* count) {
    ZU_SO_FORWARD(osCltCmd_ListDestinationObjectCopyJobs, storeKey, filter, flag, pageSize, jobs, context,
                  more, count);
}

#undef ZU_SO_FORWARD

}  // namespace storeonce
