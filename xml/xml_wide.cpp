#include "xml/xml_wide.h"

#include <tinyxml.h>

#include <exception>

#include "core/exc/runtime_exc.h"
#include "core/text/encoding.h"
#include "posix/files/posix_file.h"
#include "xml/xml_parse.h"
#include "xml/xml_print.h"

namespace xmlpp {

namespace {

// Names in messages are shown in the locale's encoding; a name that has no form there is shown
// as UTF-8 rather than replacing the message by a conversion failure.
std::string NameForMessage(const std::wstring& name) {
    try {
        return WideToMultiByte(name);
    } catch (const std::exception&) {
        return WideToUtf8NoThrow(name);
    }
}

std::string ReadWholeFile(const std::string& path) {
    const posix::posix_file_ptr_t file = posix::posix_file_t::OpenFile4Read(path);
    std::string text;
    file->ReadAllToString(text);
    return text;
}

}  // namespace

xml_document_ptr_t ParseXmlW(const std::wstring& text) {
    return ParseXml(WideToUtf8(text));
}

std::wstring DocumentToStringW(const xml_document_ptr_t& document) {
    return Utf8ToWide(DocumentToString(document));
}

CXmlNode NodeFromDocument(const xml_document_ptr_t& document) {
    if (!document) throw exc::runtime_exc_t("Failed to convert document to node");
    return CXmlNode(document);
}

CXmlNode AppendChildCopy(const CXmlNode& parent, const CXmlNode& child) {
    if (parent.IsNull() || child.IsNull()) throw exc::runtime_exc_t("XML node is null");
    return CXmlNode(parent.GetDocument(), parent.GetNode()->InsertEndChild(*child.GetNode()));
}

xml_document_ptr_t LoadDocumentFile(const std::wstring& path) {
    std::string reason;
    try {
        xml_parse_result_t result = TryParseXml(ReadWholeFile(WideToUtf8(path)));
        if (!result.Failed()) return std::move(result.document);
        reason = XmlErrorText(result);
    } catch (const std::exception& e) {
        reason = e.what();
    }
    exc::runtime_exc_t failure("Cannot load file '%1'", path);
    failure.AddTrace(reason);
    throw failure;
}

CXmlNode AddDocumentChildElementW(const xml_document_ptr_t& document, const std::wstring& name) {
    const std::string narrow = WideToUtf8(name);
    if (!document)
        throw exc::runtime_exc_t("Failed to create XML element [%1]. Parent node is not specified.", narrow);
    return CXmlNode(document).AddChildElement(narrow);
}

CXmlNode GetDocumentChildW(const xml_document_ptr_t& document, const std::wstring& name) {
    CXmlNode child;
    if (document) child = CXmlNode(document).FindChild(WideToUtf8(name));
    if (child.IsNull()) throw exc::runtime_exc_t("Can't get child with name %1", NameForMessage(name));
    return child;
}

}  // namespace xmlpp
