/*
 * Turns warnings into XML text. ToXmlString creates the document and its root, then calls the
 * virtual Serialize, so a derived warning adds its content to the same root after the base
 * attributes. Each level catches and rethrows with its own message, so a failure in a timestamp
 * passes through several handlers on its way out.
 */
#include "plugin/mongo/backup/oplog_warning.h"

#include "core/exc/rethrow.h"
#include "core/format/format_message.h"
#include "plugin/mongo/backup/oplog_timestamp_xml.h"
#include "xml/xml_document.h"

namespace mongo::backup {

void SOplogWarning::Serialize(const xmlpp::CXmlNode& element) const {
    try {
        element.SetAttributeInt32("Kind", Kind);
        element.SetAttribute("Message", Message);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to serialize SWarning to node.", e);
    }
}

std::string SOplogWarning::ToXmlString() const {
    try {
        const xmlpp::CXmlDocument document;
        Serialize(document.AddRootElement("OplogWarning"));
        return document.ToString(false);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to serialize SWarning to XML-string.", e);
    }
}

// Only the found timestamp is kept as a field; the expected one lives on solely inside the message
// text.
SMissingStartTmWarning::SMissingStartTmWarning(oplog_ts_t expected, oplog_ts_t found)
    : SOplogWarning(kKind, FormatMessage("Begin timestamp inconsistency - expected [%1] found [%2]",
                                         TimestampToString(expected), TimestampToString(found))),
      ActualBeginTimestamp(found) {}

void SMissingStartTmWarning::Serialize(const xmlpp::CXmlNode& element) const {
    try {
        SOplogWarning::Serialize(element);
        TimestampToXml(element.AddChildElement("ActualBeginTimestamp"), ActualBeginTimestamp);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to serialize SMissingStartTmWarning to node.", e);
    }
}

}  // namespace mongo::backup
