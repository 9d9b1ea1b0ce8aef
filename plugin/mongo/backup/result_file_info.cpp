/*
 * Puts the file name on the root and lets the chunk record fill its own child element, so the
 * layout of the statistics is defined in one place.
 */
#include "plugin/mongo/backup/result_file_info.h"

#include "core/exc/rethrow.h"
#include "xml/xml_document.h"

namespace mongo {

std::string SResultFileInfo::ToXml() const {
    try {
        const xmlpp::CXmlDocument document;
        const xmlpp::CXmlNode root = document.AddRootElement("ResultFileInfo");
        root.SetAttribute("Name", Name);
        ChunkStats.ToXml(root.AddChildElement("ChunkStats"));
        return document.ToString(false);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to serialize SResultFileInfo.", e);
    }
}

}  // namespace mongo
