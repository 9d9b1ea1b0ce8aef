#include "xml/xml_parse.h"

#include <tinyxml.h>

#include <cstring>
#include <exception>
#include <string_view>

#include "core/exc/exc_base.h"
#include "core/exc/rethrow.h"
#include "core/format/format_message.h"

namespace xmlpp {

namespace {

constexpr size_t kShownSourceBytes = 128;

// TinyXML's error id in this system's numbering (see EXmlError).
int SystemErrorId(int tinyXmlId) {
    switch (tinyXmlId) {
        case TiXmlBase::TIXML_NO_ERROR:
            return EXmlNoError;
        case TiXmlBase::TIXML_ERROR:
            return EXmlError;
        case TiXmlBase::TIXML_ERROR_OPENING_FILE:
            return EXmlOpeningFile;
        case TiXmlBase::TIXML_ERROR_PARSING_ELEMENT:
            return EXmlParsingElement;
        case TiXmlBase::TIXML_ERROR_FAILED_TO_READ_ELEMENT_NAME:
            return EXmlReadingElementName;
        case TiXmlBase::TIXML_ERROR_READING_ELEMENT_VALUE:
            return EXmlReadingElementValue;
        case TiXmlBase::TIXML_ERROR_READING_ATTRIBUTES:
            return EXmlReadingAttributes;
        case TiXmlBase::TIXML_ERROR_PARSING_EMPTY:
            return EXmlEmptyTag;
        case TiXmlBase::TIXML_ERROR_READING_END_TAG:
            return EXmlReadingEndTag;
        case TiXmlBase::TIXML_ERROR_PARSING_UNKNOWN:
            return EXmlParsingUnknown;
        case TiXmlBase::TIXML_ERROR_PARSING_COMMENT:
            return EXmlParsingComment;
        case TiXmlBase::TIXML_ERROR_PARSING_DECLARATION:
            return EXmlParsingDeclaration;
        case TiXmlBase::TIXML_ERROR_DOCUMENT_EMPTY:
            return EXmlDocumentEmpty;
        case TiXmlBase::TIXML_ERROR_EMBEDDED_NULL:
            return EXmlEmbeddedNull;
        case TiXmlBase::TIXML_ERROR_PARSING_CDATA:
            return EXmlParsingCData;
        case TiXmlBase::TIXML_ERROR_DOCUMENT_TOP_ONLY:
            return EXmlDocumentTopOnly;
        default:
            return EXmlError;
    }
}

// Lets TinyXML read the text (no location data, encoding detected by TinyXML) into the document
// and returns where it stopped: null or the end of the text when it read everything.
const char* ParseWithTinyXml(const std::string& text, TiXmlDocument& document) {
    return document.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
}

void SetTinyXmlError(const TiXmlDocument& document, xml_parse_result_t& result) {
    result.errorId = SystemErrorId(document.ErrorId());
    result.errorDescription = document.ErrorDesc();
}

// TinyXML's text for its embedded-null error (its table of texts is not public).
constexpr const char* kEmbeddedNullText = "Error null (0) or unexpected EOF found in input stream.";

bool EndsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// TinyXML reads a top-level declaration, comment or unknown node into which the text ends as if
// it were complete; only the last node can be cut that way. Returns the error TinyXML would have
// given it, or EXmlNoError.
int UnterminatedLastNode(const TiXmlDocument& document, const std::string& text, std::string& description) {
    const TiXmlNode* last = document.LastChild();
    if (last == nullptr || last->ToElement() != nullptr) return EXmlNoError;
    std::string_view content(text);
    const size_t end = content.find_last_not_of(" \t\r\n\v\f");
    content = content.substr(0, end == std::string_view::npos ? 0 : end + 1);
    if (last->ToComment() != nullptr) {
        if (EndsWith(content, "-->")) return EXmlNoError;
        description = "Error parsing Comment.";
        return EXmlParsingComment;
    }
    if (EndsWith(content, ">")) return EXmlNoError;
    if (last->ToDeclaration() != nullptr) {
        description = "Error parsing Declaration.";
        return EXmlParsingDeclaration;
    }
    description = "Error parsing Unknown.";
    return EXmlParsingUnknown;
}

[[noreturn]] void RethrowWithSource(const std::string& text, const std::exception& e) {
    exc::RethrowWithTrace("Failed to parse XML content. Source content: [%1].", ShortenForMessage(text), e);
}

}  // namespace

xml_parse_result_t TryParseXml(const std::string& text) {
    xml_parse_result_t result;
    result.document = CreateDocument();
    const char* stop = ParseWithTinyXml(text, *result.document);
    if (result.document->Error()) {
        SetTinyXmlError(*result.document, result);
        return result;
    }
    const size_t readable = std::strlen(text.c_str());
    if (readable != text.size()) {
        result.errorId = EXmlEmbeddedNull;
        result.errorDescription = kEmbeddedNullText;
        return result;
    }
    // TinyXML stops without an error at text it cannot take for a node; it has skipped the white
    // space before it.
    if (stop != nullptr && *stop != '\0') {
        result.errorId = EXmlError;
        result.errorDescription =
            FormatMessage("Unexpected content after the last node at byte %1", stop - text.c_str());
        return result;
    }
    result.errorId = UnterminatedLastNode(*result.document, text, result.errorDescription);
    return result;
}

xml_document_ptr_t ParseXml(const std::string& text) {
    try {
        xml_parse_result_t result = TryParseXml(text);
        if (result.Failed()) throw exc::exc_base_t(XmlErrorText(result));
        return std::move(result.document);
    } catch (const std::exception& e) {
        RethrowWithSource(text, e);
    }
}

void CheckXml(const std::string& text) {
    try {
        TiXmlDocument document;
        ParseWithTinyXml(text, document);
        if (!document.Error()) return;
        xml_parse_result_t result;
        SetTinyXmlError(document, result);
        switch (result.errorId) {
            case EXmlError:
            case EXmlOpeningFile:
            case EXmlOutOfMemory:
            case EXmlDocumentEmpty:
                throw exc::exc_base_t(XmlErrorText(result));
            default:
                return;
        }
    } catch (const std::exception& e) {
        RethrowWithSource(text, e);
    }
}

std::string XmlErrorText(const xml_parse_result_t& result) {
    return FormatMessage("XML error: [%1]. Error code: [%2].", result.errorDescription, result.errorId);
}

std::string ShortenForMessage(const std::string& text) {
    if (text.size() <= kShownSourceBytes) return text;
    return text.substr(0, kShownSourceBytes) + "..., length: " + std::to_string(text.size());
}

}  // namespace xmlpp
