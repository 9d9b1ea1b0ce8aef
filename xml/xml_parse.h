#pragma once

#include <string>

#include "xml/xml_documents.h"

namespace xmlpp {

// Parse error ids as this system reports them ("Error code: [<id>]"). They keep the numbering of
// the TinyXML release the agent was first built with, which had an out-of-memory error at 3;
// newer releases throw std::bad_alloc instead and number the later errors one lower, so the ids
// are mapped rather than passed through.
enum EXmlError : int {
    EXmlNoError = 0,
    EXmlError = 1,
    EXmlOpeningFile = 2,
    EXmlOutOfMemory = 3,
    EXmlParsingElement = 4,
    EXmlReadingElementName = 5,
    EXmlReadingElementValue = 6,
    EXmlReadingAttributes = 7,
    EXmlEmptyTag = 8,
    EXmlReadingEndTag = 9,
    EXmlParsingUnknown = 10,
    EXmlParsingComment = 11,
    EXmlParsingDeclaration = 12,
    EXmlDocumentEmpty = 13,
    EXmlEmbeddedNull = 14,
    EXmlParsingCData = 15,
    EXmlDocumentTopOnly = 16,
    // Not TinyXML's: a text whose elements nest deeper than kMaxXmlNesting, or with an element of
    // more than kMaxXmlAttributes attributes, is refused before TinyXML reads it.
    EXmlNestedTooDeep = 17,
    EXmlTooManyAttributes = 18,
    // Not TinyXML's: TinyXML gave up on a top-level declaration without an error of its own (an
    // attribute it cannot read, "<?xml version>") and never read the rest of the text.
    EXmlStoppedEarly = 19,
};

// What a parse left behind: the tree TinyXML built (for a failed parse it holds whatever was
// complete before the fault) and the error, EXmlNoError when the whole text was read.
struct xml_parse_result_t {
    xml_document_ptr_t document;
    int errorId = EXmlNoError;
    std::string errorDescription;

    bool Failed() const { return errorId != EXmlNoError; }
};

// Parses the whole text; every text this system reads as XML comes through here. A text nested
// deeper than kMaxXmlNesting is refused before TinyXML sees it (EXmlNestedTooDeep, with an empty
// document), as TinyXML's recursion would overflow the stack, and so is one with an element of more
// than kMaxXmlAttributes attributes (EXmlTooManyAttributes), which TinyXML would take quadratic
// time over. Besides TinyXML's own errors it reports what TinyXML silently leaves unread: a zero
// byte (EXmlEmbeddedNull: nothing after it was looked at), a top-level node TinyXML gave up on
// (EXmlStoppedEarly, naming the byte where it stopped) and anything but white space after the
// last top-level node (EXmlError). Throws only std::bad_alloc. Callers that run on the result must refuse it
// when it Failed(): a truncated text still yields its root and its complete children.
xml_parse_result_t TryParseXml(const std::string& text);

// TryParseXml that fails on any parse error with exc::exc_base_t "XML error: [<description>].
// Error code: [<id>]." and the trace "Failed to parse XML content. Source content: [<source>]."
// (ShortenForMessage). The source shows in the message: do not use it for texts that may hold
// secrets.
xml_document_ptr_t ParseXml(const std::string& text);

// A lenient check: parses into a throw-away document and fails (with the texts of ParseXml) only
// when the text nests too deep, has an element with too many attributes or TinyXML reports a generic error, a
// file error, an allocation failure or an empty document; a text that TinyXML reads with any other error
// passes.
void CheckXml(const std::string& text);

// "XML error: [<description>]. Error code: [<id>]."
std::string XmlErrorText(const xml_parse_result_t& result);

// The form of a source text used in messages: at most 128 bytes as they are; a longer text is
// cut to its first 128 bytes followed by "..., length: " and its byte length.
std::string ShortenForMessage(const std::string& text);

}  // namespace xmlpp
