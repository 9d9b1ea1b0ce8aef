/*
 * Splits a packed timestamp into two unsigned 32-bit attributes; a failure is passed on through
 * exc::RethrowWithTrace with a message that names this step.
 */
#include "plugin/mongo/backup/oplog_timestamp_xml.h"

#include "core/exc/rethrow.h"

namespace mongo::backup {

void TimestampToXml(const xmlpp::CXmlNode& element, oplog_ts_t ts) {
    try {
        element.SetAttributeUInt32("Seconds", TimestampSeconds(ts));
        element.SetAttributeUInt32("Ordinal", TimestampIncrement(ts));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to serialize Mongo timestamp to node.", e);
    }
}

}  // namespace mongo::backup
