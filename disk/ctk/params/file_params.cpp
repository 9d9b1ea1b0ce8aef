/*
 * Converts change-tracking file parameters between XML attributes and immutable objects, either
 * singly or as a map keyed by volume device name. The map class delegates each entry to the
 * single-file class through a nested "orselCtp" element, so the attribute names in the single-file
 * Load and Save have to stay in step. Standard exceptions are caught in each Load and Save and
 * passed on with a message for that level, which means a bad volume entry goes through the handler
 * of the file first and then that of the map.
 */
#include "disk/ctk/params/file_params.h"

#include <boost/make_shared.hpp>

#include "core/exc/rethrow.h"
#include "xml/xml_element.h"

namespace disklib::ctk::spec {

CFileCtkParams::CFileCtkParams(const std::string& file, const std::string& prevAutoRecoveryFile,
                               const std::string& currAutoRecoveryFile, uint64_t blockSize,
                               const std::string& generationId, uint16_t currentChangesIndex,
                               bool useOrselVolumeCt)
    : m_file(file),
      m_prevAutoRecoveryFile(prevAutoRecoveryFile),
      m_currAutoRecoveryFile(currAutoRecoveryFile),
      m_generationId(generationId),
      m_blockSize(blockSize),
      m_currentChangesIndex(currentChangesIndex),
      m_useOrselVolumeCt(useOrselVolumeCt) {}

boost::shared_ptr<CFileCtkParams> CFileCtkParams::Load(const xmlpp::CXmlNode& node) {
    try {
        const TiXmlElement* element = detail::RequireElement(node);
        const std::string file = xmlpp::GetElementAttribute(element, "file");
        // The outcome of the Try call is not checked, so this initial value is what remains when
        // nothing is stored. The same holds for the other recovery file and for the flag below,
        // which starts as false.
        std::string prevAutoRecoveryFile;
        xmlpp::TryGetElementAttribute(element, "prevAutoRecoveryFile", prevAutoRecoveryFile);
        std::string currAutoRecoveryFile;
        xmlpp::TryGetElementAttribute(element, "currAutoRecoveryFile", currAutoRecoveryFile);
        const std::string generationId = xmlpp::GetElementAttribute(element, "generationID");
        const int32_t blockSize = xmlpp::GetElementAttributeInt32(element, "blockSize");
        const int32_t changesIndex = xmlpp::GetElementAttributeInt32(element, "currentChangesIndex");
        bool useOrselVolumeCt = false;
        xmlpp::TryGetElementAttributeBool(element, "useOrselVolumeCt", useOrselVolumeCt);
        // The casts go through int64_t first, so the sign is extended: 65536 stays 65536, while -1
        // becomes 0xFFFFFFFFFFFFFFFF. The index is cut to 16 bits, so 65537 arrives as 1.
        return boost::make_shared<CFileCtkParams>(file, prevAutoRecoveryFile, currAutoRecoveryFile,
                                                  static_cast<uint64_t>(static_cast<int64_t>(blockSize)),
                                                  generationId, static_cast<uint16_t>(changesIndex),
                                                  useOrselVolumeCt);
    } catch (const std::exception& e) {
        // No return follows in this non-void function, so the call has to leave by throwing.
        exc::RethrowWithTrace("Unable to parse CTK parameters.", e);
    }
}

void CFileCtkParams::Save(const xmlpp::CXmlNode& node) const {
    try {
        TiXmlElement* element = detail::RequireElement(node);
        xmlpp::SetElementAttribute(element, "file", m_file);
        xmlpp::SetElementAttribute(element, "prevAutoRecoveryFile", m_prevAutoRecoveryFile);
        xmlpp::SetElementAttribute(element, "currAutoRecoveryFile", m_currAutoRecoveryFile);
        xmlpp::SetElementAttribute(element, "generationID", m_generationId);
        xmlpp::SetElementAttributeInt32(element, "currentChangesIndex", m_currentChangesIndex);
        // Keeps the low 32 bits, the reverse of the widening in Load: 0xFFFFFFFFFFFFFFFF is
        // written as -1 and loads as the same value again.
        xmlpp::SetElementAttributeInt32(element, "blockSize",
                                        static_cast<int32_t>(static_cast<uint32_t>(m_blockSize)));
        xmlpp::SetElementAttributeBool(element, "useOrselVolumeCt", m_useOrselVolumeCt);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to serialize CTK params.", e);
    }
}

boost::shared_ptr<CFileCtkParams> CWinVolumeCtkParams::FindVolumeParams(const std::string& deviceName) const {
    const auto found = m_volumes.find(deviceName);
    return found == m_volumes.end() ? boost::shared_ptr<CFileCtkParams>() : found->second;
}

// Stops at the first volume that has the flag set. With no volumes, both this and
// AllUseOrselVolumeCt return true, and therefore IsOrselVolumeCtMixed is false. Entries are
// dereferenced unchecked, which relies on Load storing only non-null pointers.
bool CWinVolumeCtkParams::NoneUsesOrselVolumeCt() const {
    for (const auto& [name, params] : m_volumes)
        if (params->UseOrselVolumeCt()) return false;
    return true;
}

bool CWinVolumeCtkParams::AllUseOrselVolumeCt() const {
    for (const auto& [name, params] : m_volumes)
        if (!params->UseOrselVolumeCt()) return false;
    return true;
}

boost::shared_ptr<CWinVolumeCtkParams> CWinVolumeCtkParams::Load(const xmlpp::CXmlNode& node) {
    try {
        bool disabled = false;
        xmlpp::TryGetElementAttributeBool(detail::RequireElement(node), "disableFsBitmapTracking", disabled);
        auto params = boost::make_shared<CWinVolumeCtkParams>(disabled);
        // Elements ahead of the first "Fct" are skipped, and the name is compared with letter
        // case. For children "A", "Fct", "B", the first is passed over and the other two are read
        // as volumes.
        xmlpp::CXmlNode volume = node.GetFirstChildElement();
        while (!volume.IsNull() && volume.GetName() != "Fct")
            volume = volume.GetNextSiblingElement();
        // From the first "Fct" on, every sibling element is a volume, whatever its name.
        for (; !volume.IsNull(); volume = volume.GetNextSiblingElement()) {
            const std::string deviceName = volume.GetAttribute("DeviceName");
            // A repeated device name replaces the earlier entry, so the last one in document order
            // wins.
            params->m_volumes[deviceName] = CFileCtkParams::Load(volume.GetChild("orselCtp"));
        }
        return params;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to parse volume CTK parameters.", e);
    }
}

void CWinVolumeCtkParams::Save(const xmlpp::CXmlNode& node) const {
    try {
        xmlpp::SetElementAttributeBool(detail::RequireElement(node), "disableFsBitmapTracking",
                                       m_fsBitmapTrackingDisabled);
        // The map is ordered by device name, so volumes are written in that order and not in the
        // order they were loaded.
        for (const auto& [name, params] : m_volumes) {
            const xmlpp::CXmlNode volume = node.AddChildElement("Fct");
            volume.SetAttribute("DeviceName", name);
            params->Save(volume.AddChildElement("orselCtp"));
        }
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to serialize volume CTK params.", e);
    }
}

}  // namespace disklib::ctk::spec
