#include "disk/ctk/params/vi_params.h"

#include <boost/make_shared.hpp>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/text/no_case.h"
#include "xml/xml_element.h"

namespace disklib::ctk::spec {

CViDiskCtkParams::CViDiskCtkParams(const std::string& viConn, const std::string& vmRef,
                                   const std::string& snapshotRef, int32_t diskKey,
                                   const std::string& changeId)
    : m_viConn(viConn),
      m_vmRef(vmRef),
      m_diskKey(diskKey),
      m_snapshotRef(snapshotRef),
      m_changeId(changeId) {}

std::string CViDiskCtkParams::Describe() const {
    return "SOAP connection: " + m_viConn + ";VM (mor): " + m_vmRef +
           ";Disk key: " + std::to_string(m_diskKey) + ";Snapshot (mor): " + m_snapshotRef +
           ";Change ID: " + m_changeId + ".";
}

boost::shared_ptr<CViDiskCtkParams> CViDiskCtkParams::Load(const xmlpp::CXmlNode& node) {
    try {
        const TiXmlElement* element = detail::RequireElement(node);
        const std::string viConn = xmlpp::GetElementAttribute(element, "viConn");
        const std::string vmRef = xmlpp::GetElementAttribute(element, "vmRef");
        const std::string snapshotRef = xmlpp::GetElementAttribute(element, "snapshotRef");
        const int32_t diskKey = xmlpp::GetElementAttributeInt32(element, "diskKey");
        const std::string changeId = xmlpp::GetElementAttribute(element, "changeId");
        return boost::make_shared<CViDiskCtkParams>(viConn, vmRef, snapshotRef, diskKey, changeId);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Unable to parse CTK parameters.", e);
    }
}

void CViDiskCtkParams::Save(const xmlpp::CXmlNode& node) const {
    try {
        TiXmlElement* element = detail::RequireElement(node);
        xmlpp::SetElementAttribute(element, "viConn", m_viConn);
        xmlpp::SetElementAttribute(element, "vmRef", m_vmRef);
        xmlpp::SetElementAttribute(element, "snapshotRef", m_snapshotRef);
        xmlpp::SetElementAttributeInt32(element, "diskKey", m_diskKey);
        xmlpp::SetElementAttribute(element, "changeId", m_changeId);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to serialize CTK params.", e);
    }
}

boost::shared_ptr<CViCtkDumpParams> CViCtkDumpParams::Load(const xmlpp::CXmlNode& node) {
    try {
        const TiXmlElement* element = detail::RequireElement(node);
        const std::string path = xmlpp::GetElementAttribute(element, "path");
        const std::string type = xmlpp::GetElementAttribute(element, "type");
        return boost::make_shared<CViCtkDumpParams>(path, EqualsNoCase(type, "sparse"));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to parse CTK specification xml.", e);
    }
}

void CViCtkDumpParams::Save(const xmlpp::CXmlNode& node) const {
    try {
        TiXmlElement* element = detail::RequireElement(node);
        xmlpp::SetElementAttribute(element, "path", m_path);
        xmlpp::SetElementAttribute(element, "type", m_sparse ? "sparse" : "incremental");
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to serialize CTK params.", e);
    }
}

boost::shared_ptr<CVddkAllocCtkParams> CVddkAllocCtkParams::Load(const xmlpp::CXmlNode& node) {
    const TiXmlElement* element = detail::RequireElement(node);
    const uint64_t startSector = xmlpp::GetElementAttributeUInt64(element, "startSector");
    const uint64_t numSectors = xmlpp::GetElementAttributeUInt64(element, "numSectors");
    const uint64_t chunkSize = xmlpp::GetElementAttributeUInt64(element, "chunkSize");
    return boost::make_shared<CVddkAllocCtkParams>(startSector, numSectors, chunkSize);
}

void CVddkAllocCtkParams::Save(const xmlpp::CXmlNode&) const {
    throw exc::runtime_exc_t("CVddkAllocCtkParams::Save not implemented");
}

}  // namespace disklib::ctk::spec
