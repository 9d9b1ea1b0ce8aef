#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>

#include "plugin/mongo/backup/oplog_backup_settings.h"
#include "plugin/mongo/backup/oplog_document_source.h"
#include "plugin/mongo/backup/oplog_timestamp.h"

namespace mongo {
class CMongoDatabaseConnection;
class CMongoCursor;
}  // namespace mongo

namespace mongo::backup {

// The oplog of a server as the queue's source: a tailable await cursor on "oplog.rs" with the
// filter {ts: {$gte: start, $lte: end}}. Its end is a wait of the server that brought no new entry.
// Keeps the connection alive for as long as the cursor reads through it.
//
// Threads: opened on the caller's thread, then read by the producer thread only; the cursor reads
// through a driver client of its own.
class COplogCursorSource : public IOplogDocumentSource {
public:
    // Runs the find, standing on the first entry (or at the end when the range holds none). The
    // server waits up to awaitMs for new entries each time the cursor reaches the end of the data;
    // a read that hears nothing for socketTimeoutMs fails.
    static std::unique_ptr<IOplogDocumentSource> Open(
        const boost::shared_ptr<CMongoDatabaseConnection>& connection, oplog_ts_t start, oplog_ts_t end,
        int32_t awaitMs, int32_t socketTimeoutMs = kQueueSocketTimeoutMs);

    COplogCursorSource(boost::shared_ptr<CMongoDatabaseConnection> connection,
                       boost::shared_ptr<CMongoCursor> cursor);
    ~COplogCursorSource() override;

    bool HasDocument() const override;
    std::span<const uint8_t> Document() const override;
    void Advance() override;

private:
    boost::shared_ptr<CMongoDatabaseConnection> m_connection;  // declared first: outlives the cursor
    boost::shared_ptr<CMongoCursor> m_cursor;
};

}  // namespace mongo::backup
