#include "appliances/storeonce/store_once_file.h"

#include <boost/make_shared.hpp>

#include "appliances/storeonce/clone_parents.h"
#include "appliances/storeonce/cmd_connection_factory.h"
#include "appliances/storeonce/store_once_credentials.h"
#include "appliances/storeonce/store_once_log.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "logging/trace.h"

namespace storeonce {

namespace {

constexpr uint32_t kOverlappedBufferSize = 1048576;

}  // namespace

CStoreOnceFile::CStoreOnceFile(boost::shared_ptr<IStoreOnceDataConnection> connection,
                               boost::shared_ptr<CDataSessionSettings> settings, store_once_path_ptr path,
                               bool readOnly)
    : m_connection(std::move(connection)),
      m_settings(std::move(settings)),
      m_path(std::move(path)),
      m_readOnly(readOnly),
      m_maximumInFlight(m_settings->GetMaximumOverlappedReadRequestsInFlight()) {
    m_connection->CheckWIPExtent(m_size);
    m_size = m_connection->GetObjectSize();
    m_connection->SeekToRead(0, false, m_settings->GetReadBufferSize());
    m_parents = boost::make_shared<CStoreOnceCloneParents>(m_connection, m_settings->GetMaximumOpenParents(),
                                                           readOnly);
}

CStoreOnceFile::~CStoreOnceFile() {
    if (!m_readOnly) {
        try {
            m_connection->SeekToWrite(m_size, false, m_settings->IsLowBandwidthMode(),
                                      m_settings->GetWriteBufferSize());
            Flush();
        } catch (const std::exception& e) {
            logging::storeonce_section.Error("Failed to perform final file flush.", e);
        }
    }
    // The clone parents go first: they close their secondary sessions on the primary one.
    m_parents.reset();
}

void CStoreOnceFile::Seek(uint64_t offset, uint32_t state, bool resize) {
    logging::trace_fail_t trace(logging::storeonce_section,
                                FormatMessage("Seeking from %1 to %2. Session state: %3, New state %4",
                                              m_position, offset, m_state, state));
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (state == m_state && (state == kReadParent || state == kReadOverlapped || m_position == offset)) {
        trace.SetOk();
        return;
    }
    switch (state) {
        case kRead:
            m_connection->SeekToRead(offset, false, m_settings->GetReadBufferSize());
            break;
        case kWrite:
            m_connection->SeekToWrite(offset, resize, m_settings->IsLowBandwidthMode(),
                                      m_settings->GetWriteBufferSize());
            break;
        case kClone:
            m_connection->SeekToCloneExtents(offset, false, 1);
            break;
        case kReadParent:
            m_connection->SeekToReadParentExtents(false, m_settings->GetReadBufferSize());
            break;
        case kReadOverlapped:
            m_connection->SeekToReadOverlappedExtents(false, kOverlappedBufferSize, m_overlappedSeekCount,
                                                      m_maximumInFlight);
            break;
        default:
            throw exc::runtime_exc_t(FormatMessage("Unknown seek operation. State: %1", state));
    }
    m_state = state;
    if (state <= kClone) m_position = offset;
    trace.SetOk();
}

uint64_t CStoreOnceFile::Write(uint64_t offset, uint64_t size, const void* data) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    try {
        Seek(offset, kWrite, false);
        m_connection->Write(size, data);
        m_position += size;
        m_size = std::max(m_size, m_position);
        return size;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to write data. Path: %1, Offset: %2, Data size: %3, File size: %4",
                              m_path->ToLogString(), offset, size, m_size, e);
    }
}

uint64_t CStoreOnceFile::Read(uint64_t offset, void* buffer, uint64_t size) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Seek(offset, kRead, false);
    if (size == 0) {
        logging::storeonce_section.WarningFmt("Trying to read zero bytes. File: [%1], Offset: [%2]",
                                              GetDescription(), offset);
        return 0;
    }
    const uint64_t read = m_connection->Read(buffer, size);
    m_position += read;
    return read;
}

uint64_t CStoreOnceFile::ReadParentThrough(const store_once_path_ptr& parent, uint64_t offset, void* buffer,
                                           uint64_t size, uint32_t state) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (size == 0) {
        logging::storeonce_section.WarningFmt("Trying to read zero bytes. File: [{}], Offset: [{}]",
                                              GetDescription(), offset);
        return 0;
    }
    const std::wstring key = parent->GetObjectKey();
    m_parents->Open(key);
    Seek(offset, state, false);
    return state == kReadParent ? m_connection->ReadParentExtent(key, offset, buffer, size)
                                : m_connection->ReadOverlappedExtent(key, offset, buffer, size);
}

uint64_t CStoreOnceFile::ReadFromParent(const store_once_path_ptr& parent, uint64_t offset, void* buffer,
                                        uint64_t size) {
    return ReadParentThrough(parent, offset, buffer, size, kReadParent);
}

uint64_t CStoreOnceFile::AsyncReadFromParent(const store_once_path_ptr& parent, uint64_t offset, void* buffer,
                                             uint64_t size) {
    return ReadParentThrough(parent, offset, buffer, size, kReadOverlapped);
}

void CStoreOnceFile::Flush() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Seek(m_size, kWrite, false);
    m_connection->Flush(m_size);
    if (!m_parents->IsEmpty()) {
        Seek(m_size, kClone, false);
        m_parents->CloseAll();
    }
}

uint64_t CStoreOnceFile::GetSize() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_size;
}

void CStoreOnceFile::SetSize(uint64_t size) {
    logging::trace_t trace(logging::storeonce_section,
                           FormatMessage("Setting file '%1' size. Old size: '%2'. New size: '%3'",
                                         GetDescription(), GetSize(), size));
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Seek(size, kWrite, true);
    m_size = size;
    trace.Leave();
}

std::string CStoreOnceFile::GetDescription() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_connection->GetDescription();
}

void CStoreOnceFile::InsertWIPExtent(uint64_t offset, uint64_t size) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (offset != m_size) {
        logging::storeonce_section.MessageFmt(
            "Trying to insert WIP to [%1] on offset [%2], size [%3]. Skip operation.", m_path->ToStringA(),
            offset, size);
        return;
    }
    Seek(offset, kWrite, false);
    m_connection->InsertWIPExtent(offset, size);
    m_size += size;
}

void CStoreOnceFile::WriteSynthetic(uint64_t targetOffset, const store_once_path_ptr& source,
                                    uint64_t sourceOffset, uint64_t size) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    try {
        Seek(targetOffset, kClone, false);
        const std::wstring key = source->GetObjectKey();
        m_parents->Open(key);
        m_connection->CloneExtent(key, sourceOffset, size);
        m_position += size;
        m_size = std::max(m_size, m_position);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(
            "Failed to write synthetic. Source: [%1], Target: [%2], Source offset: [%3], Target offset: "
            "[%4], Data "
            "size: [%5]",
            source->ToStringA(), m_path->ToStringA(), sourceOffset, targetOffset, size, e);
    }
}

void CStoreOnceFile::Touch() {
    logging::trace_t trace(logging::storeonce_section,
                           FormatMessage("Touching file %1", m_path->ToLogString()));
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Seek(m_size, kRead, false);
    Seek(0, kRead, false);
    trace.Leave();
}

bool CStoreOnceFile::IsCloneParentsFull() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_parents->IsFull();
}

void CStoreOnceFile::CloseCloneParent(const store_once_path_ptr& path) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_parents->Close(path->GetObjectKey());
}

void CStoreOnceFile::GetStatistics(void* out) {
    m_connection->GetStatistics(out);
}

checksum_t CStoreOnceFile::VerifyChecksum(uint64_t offset, uint64_t size) {
    return m_connection->VerifyChecksum(offset, size);
}

namespace {

boost::shared_ptr<IStoreOnceFile> OpenFile(const store_once_path_ptr& path,
                                           const boost::shared_ptr<CStoreOnceCredentials>& credentials,
                                           bool lowBandwidth, bool readOnly,
                                           IStoreOnceCmdConnection& connection) {
    logging::trace_fail_t trace(logging::storeonce_section,
                                FormatMessage(readOnly ? "Opening file in readonly mode. Path: %1"
                                                       : "Opening file in read/write mode. Path: %1",
                                              path->ToLogString()));
    const auto settings = connection.GetDataSessionSettings(path->GetStore(), lowBandwidth);
    auto dataConnection = MakeDataConnection(*path, *credentials, *settings);
    auto file = boost::make_shared<CStoreOnceFile>(std::move(dataConnection), settings, path, readOnly);
    logging::storeonce_section.MessageFmt("File %1 was opened. %2. Size: %3", path->ToLogString(),
                                          settings->ToString(), file->GetSize());
    trace.SetOk();
    return file;
}

}  // namespace

boost::shared_ptr<IStoreOnceFile> OpenFileReadOnly(
    const store_once_path_ptr& path, const boost::shared_ptr<CStoreOnceCredentials>& credentials) {
    const auto connection = CreateCmdConnection(path->GetServer(), *credentials);
    return OpenFile(path, credentials, false, true, *connection);
}

boost::shared_ptr<IStoreOnceFile> OpenFileReadWrite(
    const store_once_path_ptr& path, const boost::shared_ptr<CStoreOnceCredentials>& credentials,
    bool lowBandwidth) {
    const auto connection = CreateCmdConnection(path->GetServer(), *credentials);
    return OpenFileReadWrite(path, credentials, lowBandwidth, *connection);
}

boost::shared_ptr<IStoreOnceFile> OpenFileReadWrite(
    const store_once_path_ptr& path, const boost::shared_ptr<CStoreOnceCredentials>& credentials,
    bool lowBandwidth, IStoreOnceCmdConnection& connection) {
    return OpenFile(path, credentials, lowBandwidth, false, connection);
}

}  // namespace storeonce
