/*
 * Writes a chunk's statistics into an XML element supplied by the caller, leaving the form of both
 * timestamps to TimestampToXml.
 */
#include "plugin/mongo/backup/chunk_stats.h"

#include "core/exc/rethrow.h"
#include "plugin/mongo/backup/oplog_timestamp_xml.h"

namespace mongo::backup {

void SChunkStats::ToXml(const xmlpp::CXmlNode& element) const {
    try {
        element.SetAttributeUInt64("Index", Index);
        element.SetAttributeUInt64("Size", Size);
        TimestampToXml(element.AddChildElement("BeginTimestamp"), BeginTimestamp);
        TimestampToXml(element.AddChildElement("EndTimestamp"), EndTimestamp);
    } catch (const std::exception& e) {
        // Whatever was written before the failure stays in the element.
        exc::RethrowWithTrace("Failed to serialize SChunkStats to node.", e);
    }
}

}  // namespace mongo::backup
