#include "xml/xml_print.h"

#include <tinyxml.h>

#include <exception>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"

namespace xmlpp {

namespace {

std::string PrintNode(const TiXmlNode& node, bool friendly) {
    TiXmlPrinter printer;  // indents by four spaces and ends lines in "\n" unless told otherwise
    if (!friendly) {
        printer.SetIndent("");
        printer.SetLineBreak("");
    }
    node.Accept(&printer);
    return printer.Str();
}

std::string Print(const TiXmlNode* node, bool friendly) {
    try {
        if (node == nullptr) throw exc::runtime_exc_t("Not an XML node.");
        return PrintNode(*node, friendly);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to serialize XML document.", e);
    }
}

}  // namespace

std::string DocumentToString(const TiXmlDocument* document) {
    return Print(document, false);
}

std::string DocumentToString(const xml_document_ptr_t& document) {
    return Print(document.get(), false);
}

std::string DocumentToFriendlyString(const TiXmlNode* node) {
    return Print(node, true);
}

std::string DocumentToFriendlyString(const xml_document_ptr_t& document) {
    return Print(document.get(), true);
}

std::string NodeToCompactString(const TiXmlNode& node) {
    return PrintNode(node, false);
}

}  // namespace xmlpp
