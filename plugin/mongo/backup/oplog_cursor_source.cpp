/*
 * Turns a timestamp range into a tailable await find on the oplog and wraps the resulting cursor,
 * with its connection, as a document source. The three reading methods forward straight to that
 * cursor, so the source keeps no position of its own and whatever a read throws passes through
 * unchanged.
 */
#include "plugin/mongo/backup/oplog_cursor_source.h"

#include <chrono>

#include "plugin/mongo/connection/mongo_cursor.h"
#include "plugin/mongo/connection/mongo_database_connection.h"
#include "plugin/mongo/driver/bson_document.h"

namespace mongo::backup {

std::unique_ptr<IOplogDocumentSource> COplogCursorSource::Open(
    const boost::shared_ptr<CMongoDatabaseConnection>& connection, oplog_ts_t start, oplog_ts_t end,
    int32_t awaitMs, int32_t socketTimeoutMs) {
    driver::CBsonDocument range;
    // Both bounds are inclusive: the entry at `end` has to arrive, because seeing it lets the
    // producer finish without waiting out awaitMs.
    range.AppendTimestamp("$gte", start).AppendTimestamp("$lte", end);
    driver::CBsonDocument filter;
    filter.AppendDocument("ts", range);
    SFindOptions options;
    options.cursorType = SFindOptions::ECursorType::kTailableAwait;
    options.maxAwaitTime = std::chrono::milliseconds(awaitMs);
    options.socketTimeout = std::chrono::milliseconds(socketTimeoutMs);
    return std::make_unique<COplogCursorSource>(connection, connection->Find("oplog.rs", filter, options));
}

COplogCursorSource::COplogCursorSource(boost::shared_ptr<CMongoDatabaseConnection> connection,
                                       boost::shared_ptr<CMongoCursor> cursor)
    : m_connection(std::move(connection)), m_cursor(std::move(cursor)) {}

COplogCursorSource::~COplogCursorSource() = default;

bool COplogCursorSource::HasDocument() const {
    return m_cursor->HasDocument();
}

std::span<const uint8_t> COplogCursorSource::Document() const {
    return m_cursor->Document();
}

void COplogCursorSource::Advance() {
    m_cursor->Advance();
}

}  // namespace mongo::backup
