#include "fs/filesys/mapping_browser.h"

#include <boost/make_shared.hpp>
#include <cwchar>
#include <exception>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/text/str.h"
#include "xml/xml_document.h"

namespace filesys {

mapping_browser_file_spec_t::ptr_t mapping_browser_file_spec_t::Parse(const std::string& xml) {
    try {
        auto spec = boost::make_shared<mapping_browser_file_spec_t>();
        const xmlpp::CXmlDocument document(xml);
        const xmlpp::CXmlNode root = document.GetDocumentNode().GetChild("shadowSpec");
        for (xmlpp::CXmlNode extent = root.GetChild("extent"); !extent.IsNull();
             extent = extent.GetNextSiblingElement()) {
            auto record = boost::make_shared<record_t>();
            record->path = util::str_t(extent.GetAttribute("path")).GetUtf16String();
            record->shadow = util::str_t(extent.GetAttribute("shadow")).GetUtf16String();
            record->autoRecovery = extent.GetAttributeBool("isAutoRecovery");
            spec->m_records.push_back(std::move(record));
        }
        return spec;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to parse mapping browser file specification", e);
    }
}

std::wstring mapping_browser_file_spec_t::Path(size_t index) const {
    if (index >= m_records.size())
        throw exc::runtime_exc_t("mapping_browser_file_spec_t::Path: Index out of a range");
    return m_records[index]->path;
}

std::wstring mapping_browser_file_spec_t::ShadowPath(size_t index) const {
    if (index >= m_records.size())
        throw exc::runtime_exc_t("mapping_browser_file_spec_t::ShadowPath: Index out of a range");
    return m_records[index]->shadow;
}

std::wstring mapping_browser_file_spec_t::MapPath(const std::wstring& path) const {
    for (const auto& record : m_records)
        if (::wcscasecmp(record->path.c_str(), path.c_str()) == 0) return record->shadow;
    return path;
}

void mapping_browser_file_spec_t::GetAutoRecoveryFileNames(std::vector<std::wstring>& names) const {
    for (const auto& record : m_records) {
        if (!record->autoRecovery) continue;
        const size_t slash = record->path.rfind(L'/');
        names.push_back(slash == std::wstring::npos ? record->path : record->path.substr(slash + 1));
    }
}

filesys_browser_ptr_t mapping_browser_t::CloneReadOnly() {
    return boost::make_shared<mapping_browser_t>(m_inner->CloneReadOnly(), m_spec);
}

}  // namespace filesys
