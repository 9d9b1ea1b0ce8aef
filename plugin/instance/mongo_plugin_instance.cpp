#include "plugin/instance/mongo_plugin_instance.h"

#include <boost/make_shared.hpp>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/text/strings.h"
#include "plugin/filesys/oplog/oplog_file_enum.h"
#include "plugin/instance/host_file_enum_callbacks.h"
#include "plugin/mongo/backup/oplog_cursor_source.h"
#include "plugin/mongo/plugin_config.h"

namespace mongo {
namespace {

// The failure of a lookup in a registry: the text hosts know from the map lookup of the
// standard library (newer libraries word it differently).
[[noreturn]] void ThrowUnknownKey() {
    throw std::out_of_range("_Map_base::at");
}

// The connection's "oplog.rs"; the source keeps the connection alive while the queue reads it,
// even once the host has removed it.
backup::CMongoOplogBackup::source_opener_t DefaultSource(
    const CMongoPluginInstance::connection_ptr_t& connection) {
    return [connection](backup::oplog_ts_t start, backup::oplog_ts_t end, int32_t awaitMs) {
        return backup::COplogCursorSource::Open(connection, start, end, awaitMs);
    };
}

}  // namespace

std::size_t guid_hash_t::operator()(const guid::guid_t& id) const noexcept {
    const guid::guid_t::bytes_t& bytes = id.GetBytes();
    uint64_t high = 0;
    uint64_t low = 0;
    std::memcpy(&high, bytes.data(), sizeof(high));
    std::memcpy(&low, bytes.data() + sizeof(high), sizeof(low));
    return std::hash<uint64_t>()(high ^ (low * 0x9e3779b97f4a7c15ull));
}

CMongoPluginInstance::CMongoPluginInstance() : m_sourceFactory(&DefaultSource) {}

CMongoPluginInstance::~CMongoPluginInstance() {
    // Queues whose handles the host still holds outlive the instance, but their files can no
    // longer be opened and no stop reaches them any more: they hand out nothing more, so that a
    // reader waiting on one returns instead of waiting for good. The references are taken under
    // the lock and let go outside it, where a queue that the host released meanwhile may end.
    std::vector<queue_ptr_t> held;
    {
        const std::lock_guard lock(m_queuesMutex);
        for (const auto& entry : m_queues)
            if (queue_ptr_t queue = entry.second.lock()) held.push_back(std::move(queue));
        m_queues.clear();
    }
    for (const queue_ptr_t& queue : held)
        queue->Withdraw();
    held.clear();
    m_connections.clear();
}

// ---- connections ----

guid::guid_t CMongoPluginInstance::CreateConnection(CMongoDatabaseConnection::SDbParams params) {
    const guid::guid_t id = guid::guid_t::Create();
    connection_ptr_t connection = CMongoDatabaseConnection::Create(std::move(params));
    connection->SetVerboseLogging(GetPluginConfig().IsVerboseMongoDriverLogging());
    m_connections.emplace(id, std::move(connection));
    return id;
}

void CMongoPluginInstance::RemoveConnection(const guid::guid_t& connectionId) {
    m_connections.erase(connectionId);
}

CMongoPluginInstance::connection_ptr_t CMongoPluginInstance::GetConnection(
    const guid::guid_t& connectionId) const {
    const auto found = m_connections.find(connectionId);
    if (found == m_connections.end()) ThrowUnknownKey();
    return found->second;
}

// ---- oplog queues ----

SCreateQueueResult CMongoPluginInstance::CreateOplogQueue(const guid::guid_t& connectionId,
                                                          uint64_t startTimestamp, uint64_t endTimestamp,
                                                          uint64_t chunkSize, uint64_t bufferSize,
                                                          const std::string& filePrefix) noexcept {
    SCreateQueueResult result;
    try {
        try {
            const connection_ptr_t connection = GetConnection(connectionId);
            // Checked before the queue opens a cursor and starts a thread for nothing.
            if (m_addCallback == nullptr || m_addCallback->callback.add == nullptr)
                throw exc::runtime_exc_t("The host has not registered its add file enumeration callback.");
            ForgetReleasedQueues();
            const guid::guid_t queueId = guid::guid_t::Create();
            auto queue = std::make_unique<backup::CMongoOplogBackup>(m_sourceFactory(connection),
                                                                     startTimestamp, endTimestamp, bufferSize,
                                                                     chunkSize, m_queueSettings);
            result.warnings = queue->GetWarnings();
            // From here on the enumerator owns the queue; on a failure below its last reference
            // goes, which stops the producer and frees the rings.
            const queue_ptr_t enumerator =
                boost::make_shared<COplogFileEnum>(queueId, std::move(queue), filePrefix);
            // Registered before the host takes the handle, so that registering cannot fail after
            // the host took it, and so that the queue is found from the callback on: the host may
            // hand the handle and the GUID to a reader, which opens the first file before the
            // callback returns. The lock is not held across the host's callback, which may call
            // the plug-in back, on this thread or another.
            {
                const std::lock_guard lock(m_queuesMutex);
                m_queues.insert_or_assign(queueId, boost::weak_ptr<COplogFileEnum>(enumerator));
            }
            try {
                AnnounceFileEnum(m_addCallback, queueId, enumerator);
            } catch (...) {
                const std::lock_guard lock(m_queuesMutex);
                m_queues.erase(queueId);
                throw;
            }
            result.fileEnumId = queueId;
        } catch (const backup::CMongoOplogBackup::CSpecificExc& e) {
            result.resultCode = e.GetErrorCode();
            result.errMsg = e.what();
        } catch (const std::exception& e) {
            result.resultCode = 1;
            result.errMsg = e.what();
        }
    } catch (...) {
        // Out of memory for the text itself: the code alone tells the host.
        result.resultCode = result.resultCode == 0 ? 1 : result.resultCode;
    }
    return result;
}

std::vector<SResultFileInfo> CMongoPluginInstance::StopOplogQueue(const guid::guid_t& queueId) {
    try {
        const queue_ptr_t queue = FindQueue(queueId);
        if (!queue) ThrowUnknownKey();
        return queue->Stop();
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to stop oplog backup queue.", e);
    }
}

void CMongoPluginInstance::DestroyOplogQueue(const guid::guid_t& queueId) {
    try {
        WithdrawFileEnum(m_removeCallback, queueId);
        queue_ptr_t queue;
        {
            const std::lock_guard lock(m_queuesMutex);
            const auto found = m_queues.find(queueId);
            if (found == m_queues.end()) return;
            queue = found->second.lock();
            m_queues.erase(found);
        }
        // Its files can no longer be opened and no stop reaches it any more: a reader that waits
        // for its next file returns the empty text instead of waiting for good.
        if (queue) queue->Withdraw();
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to destroy oplog backup queue.", e);
    }
}

CMongoPluginInstance::queue_ptr_t CMongoPluginInstance::GetOplogQueue(const guid::guid_t& queueId) const {
    try {
        queue_ptr_t queue = FindQueue(queueId);
        if (!queue) ThrowUnknownKey();
        return queue;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to get oplog backup queue by #%1.", queueId, e);
    }
}

CMongoPluginInstance::queue_ptr_t CMongoPluginInstance::GetOplogQueueByPath(std::string& path) const {
    try {
        std::string guidText;
        if (!util::SplitAtFirst(path, "/", guidText)) throw exc::runtime_exc_t("Queue ID not found on path.");
        return GetOplogQueue(guid::guid_t::Parse(guidText));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to get oplog backup queue from fs path.", e);
    }
}

bool CMongoPluginInstance::IsQueueRegistered(const guid::guid_t& queueId) const {
    const std::lock_guard lock(m_queuesMutex);
    return m_queues.count(queueId) != 0;
}

CMongoPluginInstance::queue_ptr_t CMongoPluginInstance::FindQueue(const guid::guid_t& queueId) const {
    queue_ptr_t queue;
    {
        const std::lock_guard lock(m_queuesMutex);
        const auto found = m_queues.find(queueId);
        if (found != m_queues.end()) queue = found->second.lock();
    }
    // The release of the host's handle decides, not whether another call still holds the queue:
    // a call that begins once ZuFERelease has begun does not find it. The reference goes outside
    // the registry's lock, where it may be the last one.
    if (queue && queue->IsWithdrawn()) queue.reset();
    if (queue && m_lookupSeam) m_lookupSeam(queueId);
    return queue;
}

void CMongoPluginInstance::ForgetReleasedQueues() {
    const std::lock_guard lock(m_queuesMutex);
    std::erase_if(m_queues, [](const auto& entry) { return entry.second.expired(); });
}

}  // namespace mongo
