#pragma once

#include <string>

#include "xml/xml_documents.h"

class TiXmlNode;

// Text forms of XML trees, both made by TinyXML's printer (markup characters escaped, an element
// without children as an empty-element tag, a lone text child on its element's line).
namespace xmlpp {

// Compact: no indentation and no line breaks. Failures get the trace "Failed to serialize XML
// document.".
std::string DocumentToString(const TiXmlDocument* document);
std::string DocumentToString(const xml_document_ptr_t& document);

// Indented by four spaces a level, every line ending in "\n". Failures get the trace "Failed to
// serialize XML document.".
std::string DocumentToFriendlyString(const TiXmlNode* node);
std::string DocumentToFriendlyString(const xml_document_ptr_t& document);

// The compact text of a node and its subtree, without a trace of its own.
std::string NodeToCompactString(const TiXmlNode& node);

}  // namespace xmlpp
