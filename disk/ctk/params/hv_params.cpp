/*
 * Holds the Hyper-V change-tracking parameters and decides from them whether a disk is tracked in
 * full mode. A disk's parameters nest three levels deep, from disk to VHD file to CTP file, and
 * each level loads and saves its children through the class below. RCT and cache parameters are
 * flat pairs of attributes. The two free functions at the end work on a whole specification: one
 * turns a general pointer into this module's type, the other asks it for each Hyper-V kind in
 * turn.
 */
#include "disk/ctk/params/hv_params.h"

#include <boost/make_shared.hpp>

#include "core/exc/rethrow.h"
#include "core/format/format_message.h"
#include "core/text/encoding.h"
#include "core/text/no_case.h"
#include "logging/log_section.h"
#include "xml/xml_element.h"

namespace disklib::ctk::spec {

// IsRctIdUnset compares against this text exactly, letter case included, so an identifier that
// differs only in case counts as set.
const std::wstring CHvRctParams::kUnsetRctId = L"rctF:FFFFFFFF:FFFF:FFFF:FFFF:FFFFFFFFFFFF:FFFFFFFF";

// The result is empty in two cases: the list has no entries, or its first entry is the empty one
// that Load adds. Callers have to test it before use.
boost::shared_ptr<CFileCtkParams> CVhdFileCtkParams::GetFirstCtpFile() const {
    return m_ctpFiles.empty() ? boost::shared_ptr<CFileCtkParams>() : m_ctpFiles.front();
}

boost::shared_ptr<CVhdFileCtkParams> CVhdFileCtkParams::Load(const xmlpp::CXmlNode& node) {
    try {
        const TiXmlElement* element = detail::RequireElement(node);
        const std::string vhdName = xmlpp::GetElementAttribute(element, "vhdName");
        const std::string vhdPath = xmlpp::GetElementAttribute(element, "vhdPath");
        const bool changed = xmlpp::GetElementAttributeBool(element, "isChanged");
        ctp_files_t ctpFiles;
        // Children with other names are ignored. Document order is kept, and it decides which file
        // GetFirstCtpFile returns.
        for (xmlpp::CXmlNode child = node.GetFirstChildElement(); !child.IsNull();
             child = child.GetNextSiblingElement())
            if (EqualsNoCase(child.GetName(), "ctpInfo")) ctpFiles.push_back(CFileCtkParams::Load(child));
        // Adds one null pointer, so the list has size 1 although no file was given. Save skips it,
        // and loading the saved element creates it again.
        if (ctpFiles.empty()) ctpFiles.emplace_back();
        return boost::make_shared<CVhdFileCtkParams>(changed, vhdName, vhdPath, ctpFiles);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to parse CTK parameters for VHD file.", e);
    }
}

void CVhdFileCtkParams::Save(const xmlpp::CXmlNode& node) const {
    try {
        TiXmlElement* element = detail::RequireElement(node);
        xmlpp::SetElementAttribute(element, "vhdName", m_vhdName);
        xmlpp::SetElementAttribute(element, "vhdPath", m_vhdPath);
        xmlpp::SetElementAttributeBool(element, "isChanged", m_changed);
        for (const auto& ctpFile : m_ctpFiles)
            if (ctpFile) ctpFile->Save(node.AddChildElement("ctpInfo"));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("CTK specification for VHD unit cannot be serialized.", e);
    }
}

bool CHvDiskCtkParams::ContainsName(const std::string& name) const {
    for (const std::string& disabled : m_disabledNames)
        if (EqualsNoCase(disabled, name)) return true;
    return false;
}

boost::shared_ptr<CVhdFileCtkParams> CHvDiskCtkParams::FindVhdFileParams(const std::string& name,
                                                                         const std::string& path) const {
    static const std::string kLongPathPrefix = "\\\\?\\";
    // The literal is the four characters \\?\, so "\\?\C:\vm\a.vhdx" is looked up as
    // "C:\vm\a.vhdx". A path shorter than the prefix simply compares unequal. Only the argument is
    // shortened; stored paths are compared as they are.
    const std::string lookupPath = path.compare(0, kLongPathPrefix.size(), kLongPathPrefix) == 0
                                       ? path.substr(kLongPathPrefix.size())
                                       : path;
    // The path pass runs over the whole list before any name is tried. If the first entry matches
    // by name and the second by path, the second is returned. Merging the loops would change that,
    // and files with the same name in different folders could be mixed up.
    for (const auto& vhdFile : m_vhdFiles) {
        if (EqualsNoCase(vhdFile->GetVhdPath(), lookupPath)) {
            logging::dsk_section.Message(
                FormatMessage("Found HV disk parameters by path: [%1].", lookupPath));
            return vhdFile;
        }
    }
    for (const auto& vhdFile : m_vhdFiles) {
        if (EqualsNoCase(vhdFile->GetVhdName(), name)) {
            logging::dsk_section.Message(FormatMessage("Found HV disk parameters by name: [%1].", name));
            return vhdFile;
        }
    }
    return {};
}

boost::shared_ptr<CHvDiskCtkParams> CHvDiskCtkParams::Load(const xmlpp::CXmlNode& node) {
    try {
        // The result is dropped because only the null check matters: the children are read through
        // the node itself.
        detail::RequireElement(node);
        vhd_files_t vhdFiles;
        std::vector<std::string> disabledNames;
        for (xmlpp::CXmlNode child = node.GetFirstChildElement(); !child.IsNull();
             child = child.GetNextSiblingElement()) {
            const std::string name = child.GetName();
            if (EqualsNoCase(name, "vhdFileCtkParams"))
                vhdFiles.push_back(CVhdFileCtkParams::Load(child));
            else if (EqualsNoCase(name, "vhdCtkDisable"))
                disabledNames.push_back(child.GetAttribute("vhdName"));
        }
        return boost::make_shared<CHvDiskCtkParams>(vhdFiles, disabledNames);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to parse CTK specification for the VHD disk.", e);
    }
}

void CHvDiskCtkParams::Save(const xmlpp::CXmlNode& node) const {
    try {
        detail::RequireElement(node);
        // Entries are dereferenced unchecked, so the list must not hold empty pointers. Load sorts
        // children by element name, so only the order within each of the two groups carries over.
        for (const auto& vhdFile : m_vhdFiles)
            vhdFile->Save(node.AddChildElement("vhdFileCtkParams"));
        for (const std::string& name : m_disabledNames)
            node.AddChildElement("vhdCtkDisable").SetAttribute("vhdName", name);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to serialize CTK specification for VHD disk.", e);
    }
}

boost::shared_ptr<CHvRctParams> CHvRctParams::Load(const xmlpp::CXmlNode& node) {
    try {
        const std::wstring diskPath = Utf8ToWide(node.GetAttribute("DiskPath"));
        const std::wstring rctId = Utf8ToWide(node.GetAttribute("RctIdentifier"));
        return boost::make_shared<CHvRctParams>(diskPath, rctId);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(
            "Failed to deserialize Resilient Change Tracking specification for VHD/VHDX disk.", e);
    }
}

void CHvRctParams::Save(const xmlpp::CXmlNode& node) const {
    try {
        // Both conversions come before the first attribute is set, so a conversion that throws
        // leaves the node unchanged.
        const std::string diskPath = WideToUtf8(m_diskPath);
        const std::string rctId = WideToUtf8(m_rctId);
        node.SetAttribute("DiskPath", diskPath);
        node.SetAttribute("RctIdentifier", rctId);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(
            "Failed to serialize Resilient Change Tracking specification for VHD/VHDX disk.", e);
    }
}

boost::shared_ptr<CHvCtkCacheParams> CHvCtkCacheParams::Load(const xmlpp::CXmlNode& node) {
    try {
        const bool incremental = node.GetAttributeBool("IsIncremental");
        const std::string matrixId = node.GetAttribute("MatrixId");
        return boost::make_shared<CHvCtkCacheParams>(incremental, matrixId);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to deserialize change tracking cache specification for VHD/VHDX disk.",
                              e);
    }
}

void CHvCtkCacheParams::Save(const xmlpp::CXmlNode& node) const {
    try {
        node.SetAttributeBool("IsIncremental", m_incremental);
        node.SetAttribute("MatrixId", m_matrixId);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to serialize change tracking cache specification for VHD/VHDX disk.",
                              e);
    }
}

ctk_spec_t::ptr_t CtkSpecOrEmpty(const io::ctk::ICtkSpec::ptr_t& spec) {
    // The cast yields empty both for a null input and for another class. On success the result
    // shares ownership with the caller's specification; nothing is copied.
    auto ctkSpec = boost::dynamic_pointer_cast<ctk_spec_t>(spec);
    return ctkSpec ? ctkSpec : ctk_spec_t::CreateEmpty();
}

bool IsFullHvDiskTracking(const ctk_spec_t& spec) {
    // The first kind found settles the answer, and later kinds are not consulted. With one VHD
    // file listed the result is false even if RCT parameters without an id are also present.
    // Disabled names do not count: a disk that lists only those is still in full mode.
    if (const auto hv = spec.GetParams<CHvDiskCtkParams>()) return hv->IsEmpty();
    if (const auto rct = spec.GetParams<CHvRctParams>()) return !rct->IsRctIdSet();
    if (const auto cache = spec.GetParams<CHvCtkCacheParams>()) return !cache->IsIncremental();
    logging::dsk_section.Message("There is no change tracking specification for VHDX units.");
    return true;
}

}  // namespace disklib::ctk::spec
