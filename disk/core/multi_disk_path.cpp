#include "disk/core/multi_disk_path.h"

#include "core/exc/runtime_exc.h"
#include "core/text/no_case.h"
#include "xml/xml_document.h"
#include "xml/xml_node.h"

namespace disklib::multi {

const std::string& GetMultiScheme() {
    static const std::string scheme = "multi://";
    return scheme;
}

bool IsMultiPath(const std::string& path) {
    return StartsWithNoCase(path, GetMultiScheme());
}

SMultiDiskSpec ParseMultiDiskSpec(const std::string& path) {
    if (!IsMultiPath(path)) throw exc::runtime_exc_t("Invalid Multi Path: '%1'.", path);
    const xmlpp::CXmlDocument document(path.substr(GetMultiScheme().size()));
    const xmlpp::CXmlNode links = document.GetRoot("multilinks");
    SMultiDiskSpec spec(path);
    for (xmlpp::CXmlNode link = links.GetFirstChildElement(); !link.IsNull();
         link = link.GetNextSiblingElement()) {
        if (link.GetName() != "speclink") continue;
        std::string text = link.GetText();
        if (text.empty()) throw exc::runtime_exc_t("Empty speclink in multi path.");
        spec.speclinks.push_back(std::move(text));
    }
    return spec;
}

}  // namespace disklib::multi
