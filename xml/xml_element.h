#pragma once

#include <cstdint>
#include <string>

#include "core/guid/guid.h"

class TiXmlElement;
class TiXmlNode;

// Text and attributes of one TinyXML element, with the text forms and failure texts of the XML
// layer. The node handle (xml_node.h) forwards to these. A null pointer, or for the text
// appenders a node that cannot hold text, fails with exc::runtime_exc_t "The XML node is null or
// not an element.".
namespace xmlpp {

// ---- Text
// The value of the element's first child when that child is a text (plain or CDATA), else empty.
std::string GetElementText(const TiXmlElement* element);
// Appends a plain text node as the last child.
void AddElementText(TiXmlNode* node, const std::string& text);
// Appends a CDATA text node as the last child.
void AddElementCData(TiXmlNode* node, const std::string& text);

// ---- Attributes as text (names compared byte for byte)
// Fails with "Attribute value is not specified. Attribute: [<name>]." when absent.
std::string GetElementAttribute(const TiXmlElement* element, const std::string& name);
// False, out unchanged, when absent.
bool TryGetElementAttribute(const TiXmlElement* element, const std::string& name, std::string& out);
// As TryGetElementAttribute, but out = fallback when absent.
bool GetElementAttributeOr(const TiXmlElement* element, const std::string& name, std::string& out,
                           const std::string& fallback);
bool HasElementAttribute(const TiXmlElement* element, const std::string& name);
// An attribute of the same name keeps its place; a new one goes after the last. A failure gets
// the message part "Failed to set attribute value. Attribute: [<name>]. Value: [<value>].".
void SetElementAttribute(TiXmlElement* element, const std::string& name, const std::string& value);
// Nothing when absent; a failure gets "Failed to remove attribute. Attribute: [<name>].".
void RemoveElementAttribute(TiXmlElement* element, const std::string& name);

// ---- Typed setters
void SetElementAttributeBool(TiXmlElement* element, const std::string& name, bool value);  // "true"/"false"
// TinyXML's integer setter ("%d").
void SetElementAttributeInt32(TiXmlElement* element, const std::string& name, int value);
void SetElementAttributeInt(TiXmlElement* element, const std::string& name, int value);  // decimal
void SetElementAttributeUInt64(TiXmlElement* element, const std::string& name, uint64_t value);
// The braced lower-case text; a failure gets the trace "Failed to set value of the GUID attribute
// '<name>'.".
void SetElementAttributeGuid(TiXmlElement* element, const std::string& name, const guid::guid_t& value);

// ---- Typed getters
// Boolean rule of every boolean getter: "true" (any case) is true, "false" (any case) and "0"
// are false, any other text (the empty one too) is true.
// Absent: "Value of the XML attribute '<name>' is not defined.".
bool GetElementAttributeBool(const TiXmlElement* element, const std::string& name);
// False, out unchanged, when absent.
bool TryGetElementAttributeBool(const TiXmlElement* element, const std::string& name, bool& out);
// TinyXML's integer query (sscanf "%d": leading blanks, a sign, digits, the rest ignored).
// Absent: "Attribute value is not specified. Attribute: [<name>]."; no number: "Unexpected type
// of the attribute. Attribute: [<name>].".
int GetElementAttributeInt32(const TiXmlElement* element, const std::string& name);
// False, out unchanged, when absent or not a number.
bool TryGetElementAttributeInt32(const TiXmlElement* element, const std::string& name, int& out);
// False, out = fallback, when absent or not a number.
bool GetElementAttributeInt32Or(const TiXmlElement* element, const std::string& name, int& out, int fallback);
// Stream extraction: no digits give 0, out of range the nearest int32 bound. Absent fails as
// GetElementAttribute.
int GetElementAttributeInt(const TiXmlElement* element, const std::string& name);
// False, out unchanged, when absent; a text without digits fails with "Cannot convert string
// value to signed integer. Given string: [<text>].".
bool TryGetElementAttributeInt64(const TiXmlElement* element, const std::string& name, int64_t& out);
// Unsigned decimal; no digit fails with "Cannot convert string value to unsigned integer. Given
// string: [<text>]."; every failure, absence too, gets the trace "Failed to retrieve value of the
// UInt64 attribute '<name>'.".
uint64_t GetElementAttributeUInt64(const TiXmlElement* element, const std::string& name);
// Braces optional; every failure gets the trace "Failed to retrieve value of the GUID attribute
// '<name>'.".
guid::guid_t GetElementAttributeGuid(const TiXmlElement* element, const std::string& name);

}  // namespace xmlpp
