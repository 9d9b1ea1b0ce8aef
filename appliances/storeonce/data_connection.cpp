#include "appliances/storeonce/data_connection.h"

#include <boost/make_shared.hpp>
#include <cstring>

#include "appliances/storeonce/catalyst_errors.h"
#include "appliances/storeonce/catalyst_records.h"
#include "appliances/storeonce/retry_timing.h"
#include "appliances/storeonce/session_log_path.h"
#include "appliances/storeonce/store_once_api.h"
#include "appliances/storeonce/store_once_credentials.h"
#include "appliances/storeonce/store_once_exc.h"
#include "appliances/storeonce/store_once_lib_ctx.h"
#include "appliances/storeonce/store_once_log.h"
#include "core/exc/runtime_exc.h"
#include "core/text/encoding.h"
#include "core/util/checked_cast.h"
#include "logging/trace.h"

namespace storeonce {

namespace {

constexpr std::size_t kChecksumSize = 16;

// The library's buffer descriptor: the byte count (set to what moved) and the data.
struct SBufferDescriptor {
    uint32_t count;
    void* data;
};
static_assert(sizeof(SBufferDescriptor) == 16 && offsetof(SBufferDescriptor, data) == 8);

// An extent of another object of the store.
struct SSourceExtent {
    uint32_t length;
    char key[260];
    uint64_t offset;
    uint64_t size;
};
static_assert(sizeof(SSourceExtent) == 280 && offsetof(SSourceExtent, offset) == 264 &&
              offsetof(SSourceExtent, size) == 272);

struct SChecksum {
    unsigned char data[128];
    uint32_t length;
    unsigned char reserved[4];
};
static_assert(offsetof(SChecksum, length) == 128);

SBufferDescriptor Buffer(const void* data, uint64_t size) {
    return {util::checked_cast<uint32_t, uint64_t>(size), const_cast<void*>(data)};
}

// The key must pass as a key (at most 256 bytes) and as a counted text (at most 255).
SSourceExtent SourceExtent(const std::wstring& key, uint64_t offset, uint64_t size) {
    MakeKey(key);
    const std::string narrow = WideToMultiByte(key);
    if (narrow.size() >= 256) throw exc::runtime_exc_t("Failed to copy string");
    SSourceExtent extent;
    std::memset(&extent, 0, sizeof(extent));
    extent.length = static_cast<uint32_t>(narrow.size());
    std::memcpy(extent.key, narrow.data(), narrow.size());
    extent.offset = offset;
    extent.size = size;
    return extent;
}

bool IsRead(int32_t result) {
    return result == 0 || result == catalyst_error::kReadPartial;
}

}  // namespace

CStoreOnceDataConnection::CStoreOnceDataConnection(const CStoreOncePath& path, const std::wstring& user,
                                                   const std::wstring& password,
                                                   const CDataSessionSettings& settings)
    : m_logText(path.ToLogString()) {
    std::memset(&m_serverProperties, 0, sizeof(m_serverProperties));
    std::memset(static_cast<void*>(&m_store), 0, sizeof(m_store));
    std::memset(static_cast<void*>(&m_object), 0, sizeof(m_object));
    m_poolSlot.Lock(path);
    try {
        Open(path, user, password, settings);
    } catch (...) {
        m_poolSlot.Unlock();
        throw;
    }
}

void CStoreOnceDataConnection::Open(const CStoreOncePath& path, const std::wstring& user,
                                    const std::wstring& password, const CDataSessionSettings& settings) {
    const auto enabled = [](bool disabled) { return disabled ? "Disabled" : "Enabled"; };
    logging::trace_t trace(
        logging::storeonce_section,
        FormatMessage("Creating data session to file [{}]. Key: [{}], Payload "
                      "checksums: [{}], Payload compression: [{}]",
                      GetDescription(), path.GetObjectKeyA(), enabled(settings.IsChecksumsDisabled()),
                      enabled(settings.IsCompressionDisabled())));
    const auto ctx = CStoreOnceLibCtx::Instance();
    m_api = ctx->GetApi();
    const auto options = ctx->GetOptions();
    const auto descriptor = MakeSessionLogDescriptor(*m_api, GetSessionLogFilePath(L"DataSession"),
                                                     options->GetLogLevel(), options->GetMaxLogfileSize());
    auto sessionOptions = boost::make_shared<OSCLT_sSessionOptionsType>();
    std::memset(sessionOptions.get(), 0, sizeof(OSCLT_sSessionOptionsType));
    sessionOptions->compressionDisabled = settings.IsCompressionDisabled() ? 1 : 0;
    sessionOptions->checksumsDisabled = settings.IsChecksumsDisabled() ? 1 : 0;
    sessionOptions->tcpSocketTimeoutMs = options->GetTcpSocketTimeoutMs();
    sessionOptions->tcpSocketTimeoutMs2 = options->GetTcpSocketTimeoutMs();
    OSCMN_sAddressPortType address;
    std::memset(&address, 0, sizeof(address));
    const std::string server = path.GetServerA();
    if (server.size() >= sizeof(address.host)) throw exc::runtime_exc_t("Failed to copy string");
    std::memcpy(address.host, server.data(), server.size());
    address.length = static_cast<uint32_t>(server.size());
    address.port = static_cast<uint16_t>(options->GetDataPort());
    // Wiped when it goes, at the end of the open.
    const auto credentials = MakeCredentials(user, password, path.GetObjectKey());
    const auto storeKey = MakeKey(path.GetStore());
    const auto objectKey = MakeKey(path.GetObjectKey());
    OSCMN_sStringType reference;
    std::memset(&reference, 0, sizeof(reference));
    CopyCountedText(L"A Job Reference Id", reference);

    const int32_t retries = options->GetRetryCount();
    const bool retryOffline = options->IsRetryDataConnectionOnErrServerOffline();
    const std::string failed = FormatMessage("Failed to create data session to file [{}]", m_logText);
    if (retries < 0) throw storeonce_exc_t(0, failed);
    int32_t result = 0;
    for (int32_t n = 0;;) {
        result = m_api->osCltData_OpenObjectDataSession(
            descriptor.get(), sessionOptions.get(), &address, credentials.get(), storeKey.get(),
            objectKey.get(), &reference, &m_session, &m_serverProperties, &m_store, &m_object, &m_spare);
        if (result == 0) {
            trace.Done(FormatMessage("Data session was successfully created. Path: [{}]", GetDescription()));
            return;
        }
        const bool retry = result == catalyst_error::kTooManySessions ||
                           result == catalyst_error::kObjectBusy ||
                           result == catalyst_error::kResourcesBusy ||
                           (result == catalyst_error::kServerOffline && retryOffline);
        if (!retry) throw storeonce_exc_t(result, failed);
        logging::storeonce_section.Warning(
            FormatMessage("Failed to create data session to file [{}]", path.GetObjectKeyA()),
            storeonce_exc_t(result));
        ++n;
        if (n > retries) break;
        const uint32_t wait = RetryWaitSeconds(static_cast<uint32_t>(n));
        logging::storeonce_section.MessageFmt("Retrying create data session. Retry: [{}], Wait: [{}] sec", n,
                                              wait);
        SleepSeconds(wait);
    }
    if (result == catalyst_error::kTooManySessions || result == catalyst_error::kResourcesBusy)
        throw exc::runtime_exc_t(failed + ": maximum count of concurrent connections has been exceeded");
    throw storeonce_exc_t(result, failed);
}

CStoreOnceDataConnection::~CStoreOnceDataConnection() {
    Close();
    m_poolSlot.Unlock();
}

void CStoreOnceDataConnection::Close() noexcept {
    try {
        logging::trace_t trace(logging::storeonce_section,
                               FormatMessage("Closing primary data session for file [{}]", GetDescription()));
        std::vector<unsigned char> closing(10528, 0);
        const int32_t result = m_api->osCltData_CloseObjectDataSession(&m_session, closing.data());
        if (result != 0)
            logging::storeonce_section.Error(
                MakeCatalystError(result, "Failed to close object [{}]", GetDescription()));
        trace.Leave();
    } catch (const std::exception& e) {
        logging::storeonce_section.Error(e);
    }
}

std::string CStoreOnceDataConnection::GetDescription() {
    return FormatMessage("%1:%2", m_logText, m_session);
}

int32_t CStoreOnceDataConnection::GetSessionNumber() const {
    if (m_session == 0) return 0;
    int32_t number = 0;
    std::memcpy(&number, reinterpret_cast<const unsigned char*>(m_session) + 8, sizeof(number));
    return number;
}

uint64_t CStoreOnceDataConnection::GetObjectSize() {
    return m_object.dataSize;
}

void CStoreOnceDataConnection::Flush(uint64_t& size) {
    logging::trace_t trace(logging::storeonce_section, FormatMessage("Flushing file [{}]", GetDescription()));
    uint64_t reserved = 0;
    std::vector<unsigned char> statistics(3200, 0);
    std::vector<unsigned char> details(5160, 0);
    const int32_t result =
        m_api->osCltData_Flush(&m_session, &size, &reserved, statistics.data(), details.data());
    if (result != 0) throw MakeCatalystError(result, "Failed to flush file [{}]", m_logText);
    trace.Done(FormatMessage("Flushing file [{}] succeeded. Size [{}]", GetDescription(), size));
}

void CStoreOnceDataConnection::Write(uint64_t size, const void* data) {
    logging::trace_fail_t trace(logging::storeonce_section,
                                FormatMessage("Writing into file [{}]. Size: [{}].", GetDescription(), size));
    SBufferDescriptor buffer = Buffer(data, size);
    const int32_t result = m_api->osCltData_WriteBytes(&m_session, &buffer);
    if (result != 0) throw MakeCatalystError(result, "Failed to write data to the object [{}].", m_logText);
    trace.SetOk();
}

uint64_t CStoreOnceDataConnection::Read(void* data, uint64_t size) {
    logging::trace_fail_t trace(logging::storeonce_section,
                                FormatMessage("Reading from file [{}], Size: [{}]", GetDescription(), size));
    SBufferDescriptor buffer = Buffer(data, size);
    const int32_t result = m_api->osCltData_ReadBytes(&m_session, &buffer);
    if (IsRead(result) || result == catalyst_error::kReadNothingMore) {
        trace.SetOk();
        return result == catalyst_error::kReadNothingMore ? 0 : std::min<uint64_t>(buffer.count, size);
    }
    throw MakeCatalystError(result, "Failed to read data to the object [{}].", m_logText);
}

void CStoreOnceDataConnection::SeekToRead(uint64_t offset, bool flag, uint32_t bufferSize) {
    logging::trace_fail_t trace(
        logging::storeonce_section,
        FormatMessage("Setting read position from file [{}], Offset: [{}], Buff size: [{}]", GetDescription(),
                      offset, bufferSize));
    const int32_t result = m_api->osCltData_SeekToReadBytes(&m_session, offset, flag ? 1 : 0, bufferSize);
    if (result != 0)
        throw MakeCatalystError(result,
                                "SeekToRead operation has failed. Object: [{}]. Distance to move: [{}].",
                                m_logText, offset);
    trace.SetOk();
}

void CStoreOnceDataConnection::SeekToWrite(uint64_t offset, bool resize, bool lowBandwidth,
                                           uint32_t bufferSize) {
    logging::trace_fail_t trace(
        logging::storeonce_section,
        FormatMessage("Setting write position from file [{}], Offset: [{}], Buff size: [{}]",
                      GetDescription(), offset, bufferSize));
    const int32_t result = m_api->osCltData_SeekToWriteBytes(&m_session, offset, resize ? 1 : 0,
                                                             lowBandwidth ? 1 : 0, bufferSize);
    if (result != 0)
        throw MakeCatalystError(result,
                                "SeekToWrite operation has failed. Object: [{}]. Distance to move: [{}].",
                                m_logText, offset);
    trace.SetOk();
}

void CStoreOnceDataConnection::InsertWIPExtent(uint64_t offset, uint64_t size) {
    logging::trace_t trace(logging::storeonce_section,
                           FormatMessage("Insert WIP extent into file [{}], Offset: [{}], Size: [{}]",
                                         GetDescription(), offset, size));
    auto extent = boost::make_shared<OSCMN_sExtentType>();
    extent->offset = offset;
    extent->size = size;
    const int32_t result = m_api->osCltData_InsertWIPExtent(&m_session, extent.get());
    if (result == catalyst_error::kWipInsertedEarlier) {
        logging::storeonce_section.WarningFmt(
            "Insert WIP extent into file [{}], Offset: [{}], Size: [{}] failed. WIP was inserted earlier to  "
            "this "
            "offset.",
            GetDescription(), offset, size);
    } else if (result != 0) {
        throw MakeCatalystError(
            result, "InsertWIPExtent operation has failed. Object: [{}]. Offset: [{}]. Size: [{}].",
            m_logText, offset, size);
    }
    trace.Leave();
}

void CStoreOnceDataConnection::CheckWIPExtent(uint64_t& out) {
    logging::trace_fail_t trace(logging::storeonce_section,
                                FormatMessage("Check WIP extent of file [{}]", GetDescription()));
    const int32_t result = m_api->osCltData_CheckWIPManifest(&m_session, &out);
    if (result != 0)
        throw MakeCatalystError(result, "CheckWIPExtent operation has failed. Object: [{}].", m_logText);
    trace.SetOk();
}

void CStoreOnceDataConnection::GetStatistics(void* out) {
    logging::trace_fail_t trace(logging::storeonce_section,
                                FormatMessage("Getting stats for data session [{}]", GetDescription()));
    const int32_t result = m_api->osCltData_GetClientThroughputStatistics(&m_session, out, 0, 0);
    if (result != 0)
        throw MakeCatalystError(result, "Failed to get stats for data session [{}]", GetDescription());
    trace.SetOk();
}

bool CStoreOnceDataConnection::SeekToCloneExtents(uint64_t offset, bool flag, uint8_t cache) {
    logging::trace_fail_t trace(
        logging::storeonce_section,
        FormatMessage("Setting clone position from file [{}], Offset: [{}], Cache: [{}]", GetDescription(),
                      offset, cache));
    const int32_t result = m_api->osCltData_SeekToCloneExtents(&m_session, offset, flag ? 1 : 0, cache);
    if (result != 0)
        throw MakeCatalystError(
            result, "SeekToCloneExtents operation has failed. Object: [{}]. Distance to move: [{}].",
            m_logText, offset);
    trace.SetOk();
    return true;
}

void CStoreOnceDataConnection::OpenSecondarySession(const std::wstring& key) {
    const std::string keyA = WideToMultiByte(key);
    logging::trace_t trace(
        logging::storeonce_section,
        FormatMessage("Opening secondary data session. Primary data session: [{}], Secondary: [{}]",
                      GetDescription(), keyA));
    const auto parentKey = MakeKey(key);
    std::vector<unsigned char> object(sizeof(SObjectRecord), 0);
    const int32_t result = m_api->osCltData_OpenParent(&m_session, parentKey.get(), object.data());
    if (result != 0)
        throw MakeCatalystError(
            result, "Failed to open secondary data session. Primary data session: [{}], Secondary: [{}].",
            m_logText, keyA);
    trace.Leave();
}

void CStoreOnceDataConnection::CloneExtent(const std::wstring& key, uint64_t sourceOffset, uint64_t size) {
    const std::string keyA = WideToMultiByte(key);
    logging::trace_fail_t trace(
        logging::storeonce_section,
        FormatMessage("Cloning extent. Source: [{}], Target: [{}], Source offset: [{}], Size: [{}]", keyA,
                      GetDescription(), sourceOffset, size));
    const SSourceExtent source = SourceExtent(key, sourceOffset, size);
    uint64_t cloned = 0;
    std::vector<unsigned char> output(280, 0);
    const int32_t result = m_api->osCltData_CloneExtent(&m_session, &source, &cloned, output.data());
    if (result != 0)
        throw MakeCatalystError(
            result, "Failed to clone extent. Source: [{}], Target: [{}], Source offset: [{}], Size: [{}]",
            keyA, m_logText, sourceOffset, size);
    trace.SetOk();
}

void CStoreOnceDataConnection::CloseSecondarySession(const std::wstring& key) {
    const std::string keyA = WideToMultiByte(key);
    logging::trace_t trace(
        logging::storeonce_section,
        FormatMessage("Closing secondary data session. Primary data session: [{}], Secondary: [{}]",
                      m_logText, keyA));
    const auto parentKey = MakeKey(key);
    const int32_t result = m_api->osCltData_CloseParent(&m_session, parentKey.get());
    if (result != 0)
        throw MakeCatalystError(
            result, "Failed to close secondary data session. Primary data session: [{}], Secondary: [{}].",
            m_logText, keyA);
    trace.Leave();
}

bool CStoreOnceDataConnection::SeekToReadParentExtents(bool flag, uint32_t bufferSize) {
    logging::trace_fail_t trace(
        logging::storeonce_section,
        FormatMessage("Setting read position for parent extents. Primary data session: [{}], Buff size: [{}]",
                      GetDescription(), bufferSize));
    const int32_t result = m_api->osCltData_SeekToReadParentExtents(&m_session, flag ? 1 : 0, bufferSize);
    if (result != 0)
        throw MakeCatalystError(result, "SeekToReadParentExtents operation has failed. Object: [{}].",
                                m_logText);
    trace.SetOk();
    return true;
}

uint64_t CStoreOnceDataConnection::ReadParentExtent(const std::wstring& key, uint64_t offset, void* data,
                                                    uint64_t size) {
    const std::string keyA = WideToMultiByte(key);
    logging::trace_fail_t trace(logging::storeonce_section,
                                FormatMessage("Reading parent extent. Primary data session: [{}], Secondary: "
                                              "[{}], Source offset: [{}], Size: [{}]",
                                              GetDescription(), keyA, offset, size));
    const SSourceExtent source = SourceExtent(key, offset, size);
    SBufferDescriptor buffer = Buffer(data, size);
    const int32_t result = m_api->osCltData_ReadParentExtent(&m_session, &source, &buffer);
    if (IsRead(result) || result == catalyst_error::kReadNothingMore) {
        trace.SetOk();
        return result == catalyst_error::kReadNothingMore ? 0 : std::min<uint64_t>(buffer.count, size);
    }
    throw MakeCatalystError(result,
                            "Failed to read parent extent. Primary data session: [{}], Secondary: [{}], "
                            "Source offset: [{}], size: [{}]",
                            GetDescription(), keyA, offset, size);
}

bool CStoreOnceDataConnection::SeekToReadOverlappedExtents(bool flag, uint32_t bufferSize, uint32_t count,
                                                           uint32_t maximumInFlight) {
    logging::trace_fail_t trace(
        logging::storeonce_section,
        FormatMessage("Setting read overlapped extents position. Primary data session: [{}], Buff size: [{}]",
                      GetDescription(), bufferSize));
    const int32_t result = m_api->osCltData_SeekToReadOverlappedExtents(&m_session, flag ? 1 : 0, bufferSize,
                                                                        count, maximumInFlight);
    if (result != 0)
        throw MakeCatalystError(result, "SeekToReadOverlappedExtents operation has failed. Object: [{}].",
                                m_logText);
    trace.SetOk();
    return true;
}

uint64_t CStoreOnceDataConnection::ReadOverlappedExtent(const std::wstring& key, uint64_t offset, void* data,
                                                        uint64_t size) {
    const std::string keyA = WideToMultiByte(key);
    logging::trace_fail_t trace(logging::storeonce_section,
                                FormatMessage("Reading overlapped extent. Primary data session: [{}], "
                                              "Secondary: [{}], Source offset: [{}], Size: [{}]",
                                              GetDescription(), keyA, offset, size));
    const SSourceExtent source = SourceExtent(key, offset, size);
    SBufferDescriptor buffer = Buffer(data, size);
    const int32_t result = m_api->osCltData_ReadOverlappedExtent(&m_session, &source, &buffer);
    if (IsRead(result) || result == catalyst_error::kReadNothingMore) {
        trace.SetOk();
        return result == catalyst_error::kReadNothingMore ? 0 : std::min<uint64_t>(buffer.count, size);
    }
    throw MakeCatalystError(result,
                            "Failed to read overlapped extent. Primary data session: [{}], Secondary: [{}], "
                            "Source offset: [{}], size: [{}]",
                            GetDescription(), keyA, offset, size);
}

void CStoreOnceDataConnection::CheckParentWIPManifest(const std::wstring& key, uint64_t& out) {
    const std::string keyA = WideToMultiByte(key);
    logging::trace_fail_t trace(
        logging::storeonce_section,
        FormatMessage("Check parent WIP extent for parent [{}] of file [{}]", keyA, GetDescription()));
    const auto parentKey = MakeKey(key);
    const int32_t result = m_api->osCltData_CheckParentWIPManifest(&m_session, parentKey.get(), &out);
    if (result != 0)
        throw MakeCatalystError(result,
                                "CheckParentWIPManifest operation has failed. Object: [{}], Parent: [{}]",
                                m_logText, keyA);
    trace.SetOk();
}

checksum_t CStoreOnceDataConnection::VerifyChecksum(uint64_t offset, uint64_t size) {
    logging::trace_fail_t trace(logging::storeonce_section,
                                FormatMessage("Verifying checksum. Object: [{}], Offset: [{}], Size: [{}],",
                                              m_logText, offset, size));
    OSCMN_sExtentType extent{offset, size};
    SChecksum checksum;
    std::memset(&checksum, 0, sizeof(checksum));
    const int32_t result = m_api->osCltData_VerifyExtent(&m_session, &extent, 1, &checksum);
    if (result != 0) throw storeonce_exc_t(result, "Verifying checksum operation has failed");
    if (checksum.length != kChecksumSize)
        throw exc::runtime_exc_t(
            FormatMessage("VerifyExtent returned unexpected checksum size. Expected: [{}], Returned: [{}]",
                          kChecksumSize, checksum.length));
    checksum_t out;
    std::memcpy(out.data(), checksum.data, kChecksumSize);
    trace.SetOk();
    return out;
}

}  // namespace storeonce
