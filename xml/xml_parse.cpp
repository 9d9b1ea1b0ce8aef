#include "xml/xml_parse.h"

#include <tinyxml.h>

#include <exception>
#include <string_view>

#include "core/exc/exc_base.h"
#include "core/exc/rethrow.h"
#include "core/format/format_message.h"
#include "xml/xml_nesting.h"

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

// What TinyXML is handed: the text up to its first zero byte (all TinyXML reads of it) followed
// by zero bytes. In UTF-8 mode TinyXML steps over as many bytes as a lead byte claims, without
// looking for the end, so a lead byte among the last three would take it past the terminator
// into memory that is not the text's; three more zero bytes stop it there.
class tinyxml_input_t {
public:
    explicit tinyxml_input_t(const std::string& text) : m_bytes(text.c_str()) {
        m_readable = m_bytes.size();
        m_bytes.append(3, '\0');
    }

    const char* Data() const { return m_bytes.c_str(); }
    std::string_view Readable() const { return std::string_view(m_bytes).substr(0, m_readable); }

private:
    std::string m_bytes;
    size_t m_readable = 0;
};

// Refuses a text whose elements nest deeper than TinyXML may recurse, or with an element that
// carries more attributes than it should compare: true and the error set.
bool ExceedsBounds(const xml_nesting_t& nesting, xml_parse_result_t& result) {
    if (nesting.depth > kMaxXmlNesting) {
        result.errorId = EXmlNestedTooDeep;
        result.errorDescription = FormatMessage("Elements nest deeper than %1 levels (at byte %2)",
                                                kMaxXmlNesting, nesting.deepestAt);
        return true;
    }
    if (nesting.attributes > kMaxXmlAttributes) {
        result.errorId = EXmlTooManyAttributes;
        result.errorDescription = FormatMessage("Element '%1' (at byte %2) has %3 attributes, more than %4",
                                                ShortenForMessage(nesting.crowdedName), nesting.crowdedAt,
                                                nesting.attributes, kMaxXmlAttributes);
        return true;
    }
    return false;
}

xml_nesting_t Measure(const tinyxml_input_t& input) {
    return MeasureXmlNesting(input.Readable(), kMaxXmlNesting, kMaxXmlAttributes);
}

// Lets TinyXML read the text (no location data, encoding detected by TinyXML) into the document
// and returns where it stopped: null or the end of the text when it read everything.
const char* ParseWithTinyXml(const tinyxml_input_t& input, TiXmlDocument& document) {
    return document.Parse(input.Data(), nullptr, TIXML_DEFAULT_ENCODING);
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
    const tinyxml_input_t input(text);
    const xml_nesting_t nesting = Measure(input);
    if (ExceedsBounds(nesting, result)) return result;
    const char* stop = ParseWithTinyXml(input, *result.document);
    if (result.document->Error()) {
        SetTinyXmlError(*result.document, result);
        return result;
    }
    if (input.Readable().size() != text.size()) {
        result.errorId = EXmlEmbeddedNull;
        result.errorDescription = kEmbeddedNullText;
        return result;
    }
    // TinyXML gives up on a declaration whose attribute it cannot read ("<?xml version>") with no
    // error of its own and returns as if the text had ended there: the root after it was never read.
    if (nesting.abandonedAt != std::string_view::npos) {
        result.errorId = EXmlStoppedEarly;
        result.errorDescription = FormatMessage(
            "TinyXML stopped reading at byte %1, at an attribute of a declaration it cannot read",
            nesting.abandonedAt);
        return result;
    }
    // TinyXML stops without an error at text it cannot take for a node; it has skipped the white
    // space before it.
    if (stop != nullptr && *stop != '\0') {
        result.errorId = EXmlError;
        result.errorDescription =
            FormatMessage("Unexpected content after the last node at byte %1", stop - input.Data());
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
        const tinyxml_input_t input(text);
        xml_parse_result_t result;
        if (ExceedsBounds(Measure(input), result)) throw exc::exc_base_t(XmlErrorText(result));
        TiXmlDocument document;
        ParseWithTinyXml(input, document);
        if (!document.Error()) return;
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
