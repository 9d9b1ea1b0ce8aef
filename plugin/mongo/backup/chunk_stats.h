#pragma once

#include <cstdint>

#include "plugin/mongo/backup/oplog_timestamp.h"
#include "xml/xml_node.h"

namespace mongo::backup {

// One chunk of an oplog backup queue: whole BSON documents in oplog order, byte for byte. Also the
// item of the queue's chunk ring, copied as bytes.
struct SChunkStats {
    uint64_t Index = 0;             // 0 for a queue's first chunk, then 1, 2, ... without gaps
    uint64_t Size = 0;              // the sum of the sizes of its documents
    oplog_ts_t BeginTimestamp = 0;  // "ts" of its first document
    oplog_ts_t EndTimestamp = 0;    // "ts" of its last document

    // Writes the attributes "Index" and "Size" into the element, then the children "BeginTimestamp"
    // and "EndTimestamp".
    void ToXml(const xmlpp::CXmlNode& element) const;

    bool operator==(const SChunkStats&) const = default;
};

}  // namespace mongo::backup
