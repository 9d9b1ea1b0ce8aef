/*
 * Recognises text that starts with the device file scheme in any letter case, and parses the XML
 * after it into a path and an optional asynchronous-read flag. Any failure is rethrown with the
 * full text in its trace.
 */
#include "disk/core/device_file_path.h"

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/text/no_case.h"
#include "xml/xml_node.h"
#include "xml/xml_parse.h"

namespace disklib::lin {

namespace {
const std::string kDeviceFileScheme = "PosixDeviceFile://";
}  // namespace

bool IsDeviceFilePath(const std::string& text) {
    return StartsWithNoCase(text, kDeviceFileScheme);
}

SDeviceFilePath ParseDeviceFilePath(const std::string& text) {
    try {
        if (!IsDeviceFilePath(text)) throw exc::runtime_exc_t("Invalid file device path");
        const xmlpp::CXmlNode document(xmlpp::ParseXml(text.substr(kDeviceFileScheme.size())));
        const xmlpp::CXmlNode node = document.GetChild("devicefile");
        SDeviceFilePath parsed;
        parsed.path = node.GetAttribute("path");
        std::string async;
        // An absent attribute leaves the flag as SDeviceFilePath initialises it; the string
        // fetched here only shows whether it is there.
        if (node.TryGetAttribute("isAsyncReadEnabled", async))
            parsed.isAsyncReadEnabled = node.GetAttributeBoolFromText("isAsyncReadEnabled");
        return parsed;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(FormatMessage("Failed to parse device file path '%1'", text), e);
    }
}

}  // namespace disklib::lin
