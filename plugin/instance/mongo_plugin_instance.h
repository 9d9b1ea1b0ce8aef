#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/guid/guid.h"
#include "plugin/include/zu_plugin_api.h"
#include "plugin/instance/create_queue_result.h"
#include "plugin/mongo/backup/mongo_oplog_backup.h"
#include "plugin/mongo/backup/oplog_backup_settings.h"
#include "plugin/mongo/backup/result_file_info.h"
#include "plugin/mongo/connection/mongo_database_connection.h"

namespace mongo {

class COplogFileEnum;

// Hashes a GUID by its bytes.
struct guid_hash_t {
    std::size_t operator()(const guid::guid_t& id) const noexcept;
};

// The object behind the host's hplg handle: the MongoDB connections and the oplog queues the host
// created by command, each under the GUID the host names it by, and the host's two
// file-enumeration callback records (pointers to the host's own records, which must outlive their
// use; read at each call).
//
// Connections are owned. Queues are not: the host's enumerator handle owns a queue, and may
// release it before "DestroyOplogQueue"; the registry refers to queues weakly, and a queue whose
// release has begun is treated like one that was never registered, also while a call that found
// it before still holds it. Lookups hand out a shared reference, which keeps the queue alive while
// the caller uses it (the release has already waited for the queue's producer by then).
//
// Threads: the queue registry has a lock of its own (m_queuesMutex), held only while an entry is
// looked up or changed, never across a host callback or a queue's own work. So the queue lookups
// (the stop, the last timestamp, the paths that the file-system handles open) may run on any
// host threads at once, also beside the creation and the destruction of queues. The connections,
// the callbacks and the seams have no lock: the operations that change them, and the creation of
// queues, which reads them, run one at a time, as zu_plugin_api.h asks of the host. The queues'
// own threads never touch the instance.
class CMongoPluginInstance {
public:
    using connection_ptr_t = boost::shared_ptr<CMongoDatabaseConnection>;
    using queue_ptr_t = boost::shared_ptr<COplogFileEnum>;
    // Opens a queue's oplog on a connection; the default reads the connection's "oplog.rs".
    using source_factory_t =
        std::function<backup::CMongoOplogBackup::source_opener_t(const connection_ptr_t& connection)>;

    CMongoPluginInstance();
    // Withdraws the queues the host still holds (COplogFileEnum::Withdraw: they hand out no more
    // files, since none can be opened any more), forgets them, then releases the connections.
    ~CMongoPluginInstance();
    CMongoPluginInstance(const CMongoPluginInstance&) = delete;
    CMongoPluginInstance& operator=(const CMongoPluginInstance&) = delete;

    // ---- connections ----
    // Connects (CMongoDatabaseConnection::Create, its failures unchanged), applies the
    // configuration's verbose-logging flag and registers the connection under a new GUID.
    guid::guid_t CreateConnection(CMongoDatabaseConnection::SDbParams params);
    // Drops the connection; an unknown GUID is ignored. Queues on it keep it alive.
    void RemoveConnection(const guid::guid_t& connectionId);
    // An unknown GUID fails with the map lookup's std::out_of_range "_Map_base::at".
    connection_ptr_t GetConnection(const guid::guid_t& connectionId) const;

    // ---- host callbacks ----
    void SetAddFileEnumCallback(const ZuFileEnumCallback* callback) { m_addCallback = callback; }
    void SetRemoveFileEnumCallback(const ZuFileEnumCallback* callback) { m_removeCallback = callback; }
    const ZuFileEnumCallback* GetAddFileEnumCallback() const { return m_addCallback; }
    const ZuFileEnumCallback* GetRemoveFileEnumCallback() const { return m_removeCallback; }

    // ---- oplog queues ----
    // Creates a queue over the oplog from start to end on the connection, hands its enumerator to
    // the host's add function and registers it. Never throws: a failure leaves nothing registered
    // and no producer running, and is reported in the result.
    SCreateQueueResult CreateOplogQueue(const guid::guid_t& connectionId, uint64_t startTimestamp,
                                        uint64_t endTimestamp, uint64_t chunkSize, uint64_t bufferSize,
                                        const std::string& filePrefix) noexcept;
    // Stops the queue (COplogFileEnum::Stop) and returns the files it handed out; the queue stays
    // registered. Failures get "Failed to stop oplog backup queue." added.
    std::vector<SResultFileInfo> StopOplogQueue(const guid::guid_t& queueId);
    // Calls the host's remove function, then unregisters the GUID (an unknown or released one
    // too) and withdraws the queue (COplogFileEnum::Withdraw: a reader waiting for its next file
    // returns the empty text); the queue itself is the host's handle's. A failure of the host
    // keeps the queue registered and untouched; failures get "Failed to destroy oplog backup
    // queue." added.
    void DestroyOplogQueue(const guid::guid_t& queueId);
    // A registered queue whose handle the host has not begun to release (a reference held by
    // another call does not count). Otherwise "_Map_base::at", with "Failed to get oplog backup
    // queue by #<braced GUID>." added.
    queue_ptr_t GetOplogQueue(const guid::guid_t& queueId) const;
    // The queue named by "<GUID>/<file name>"; the path keeps the file name only. Failures (no
    // "/": "Queue ID not found on path.", a bad GUID text, an unknown queue) get "Failed to get
    // oplog backup queue from fs path." added.
    queue_ptr_t GetOplogQueueByPath(std::string& path) const;
    // True while the GUID is registered, whether or not the host still holds the queue.
    bool IsQueueRegistered(const guid::guid_t& queueId) const;

    // ---- seams ----
    // The waits of the queues made from now on.
    void SetQueueSettings(backup::SOplogBackupSettings settings) { m_queueSettings = std::move(settings); }
    const backup::SOplogBackupSettings& GetQueueSettings() const { return m_queueSettings; }
    // Where the queues made from now on read their oplog.
    void SetSourceFactory(source_factory_t factory) { m_sourceFactory = std::move(factory); }
    // Called with the GUID each time a lookup found a queue, with the lookup's reference taken, on
    // the looking thread (tests hold a call there); set before the queues are used.
    void SetLookupSeam(std::function<void(const guid::guid_t&)> seam) { m_lookupSeam = std::move(seam); }

    // The host's handle is the instance's address.
    ZuPluginHandle ToHandle() { return reinterpret_cast<ZuPluginHandle>(this); }
    static CMongoPluginInstance* FromHandle(ZuPluginHandle hplg) {
        return reinterpret_cast<CMongoPluginInstance*>(hplg);
    }

private:
    // The queue under the GUID while the host holds it; empty otherwise.
    queue_ptr_t FindQueue(const guid::guid_t& queueId) const;
    // Forgets the queues the host has released.
    void ForgetReleasedQueues();

    std::unordered_map<guid::guid_t, connection_ptr_t, guid_hash_t> m_connections;
    const ZuFileEnumCallback* m_addCallback = nullptr;
    const ZuFileEnumCallback* m_removeCallback = nullptr;
    mutable std::mutex m_queuesMutex;
    // Guarded by m_queuesMutex.
    std::unordered_map<guid::guid_t, boost::weak_ptr<COplogFileEnum>, guid_hash_t> m_queues;
    backup::SOplogBackupSettings m_queueSettings;
    source_factory_t m_sourceFactory;
    std::function<void(const guid::guid_t&)> m_lookupSeam;
};

}  // namespace mongo
