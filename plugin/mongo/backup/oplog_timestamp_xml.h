#pragma once

#include "plugin/mongo/backup/oplog_timestamp.h"
#include "xml/xml_node.h"

namespace mongo::backup {

// Writes the timestamp into the element as the attributes "Seconds" and "Ordinal", in that order.
void TimestampToXml(const xmlpp::CXmlNode& element, oplog_ts_t ts);

}  // namespace mongo::backup
