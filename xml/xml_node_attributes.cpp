// The attribute operations of the node handle: the element forms of xml_element.h on the
// handle's element view, and the typed forms that exist only on the handle.
#include <tinyxml.h>

#include <exception>

#include "core/codec/base64.h"
#include "core/exc/rethrow.h"
#include "core/text/number_text.h"
#include "core/text/parse.h"
#include "xml/xml_element.h"
#include "xml/xml_node.h"

namespace xmlpp {

std::string CXmlNode::GetAttribute(const std::string& name) const {
    // ToElement gives null both for a null node and for a node of another kind, so the element
    // function has a single case to reject, and both fail with the same message. The other
    // forwarding methods here rely on this too.
    return GetElementAttribute(ToElement(), name);
}

bool CXmlNode::TryGetAttribute(const std::string& name, std::string& out) const {
    return TryGetElementAttribute(ToElement(), name, out);
}

bool CXmlNode::GetAttributeOr(const std::string& name, std::string& out, const std::string& fallback) const {
    return GetElementAttributeOr(ToElement(), name, out, fallback);
}

bool CXmlNode::HasAttribute(const std::string& name) const {
    return HasElementAttribute(ToElement(), name);
}

void CXmlNode::SetAttribute(const std::string& name, const std::string& value) const {
    SetElementAttribute(ToElement(), name, value);
}

void CXmlNode::RemoveAttribute(const std::string& name) const {
    RemoveElementAttribute(ToElement(), name);
}

// Builds a map sorted by name, so document order is lost: attributes written as z, b come back as
// b, z. A null node or a text node gives an empty map, unlike GetAttribute, which throws for them.
std::map<std::string, std::string> CXmlNode::GetAttributes() const {
    try {
        std::map<std::string, std::string> attributes;
        const TiXmlElement* element = ToElement();
        if (element == nullptr) return attributes;
        // The end hint saves a search when names arrive in ascending order and costs little
        // otherwise. emplace_hint leaves an existing key alone, which is why the first of two
        // equal names keeps its value.
        for (const TiXmlAttribute* attribute = element->FirstAttribute(); attribute != nullptr;
             attribute = attribute->Next())
            attributes.emplace_hint(attributes.end(), attribute->NameTStr(), attribute->ValueStr());
        return attributes;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to get all attributes for element.", e);
    }
}

void CXmlNode::SetAttributeBool(const std::string& name, bool value) const {
    SetElementAttributeBool(ToElement(), name, value);
}

void CXmlNode::SetAttributeInt32(const std::string& name, int value) const {
    SetElementAttributeInt32(ToElement(), name, value);
}

void CXmlNode::SetAttributeInt(const std::string& name, int value) const {
    SetElementAttributeInt(ToElement(), name, value);
}

void CXmlNode::SetAttributeUInt32(const std::string& name, const uint32_t& value) const {
    // There is no element function for this type in use here, so the number is turned into text
    // first and stored through the plain text setter. SetAttributeInt64 goes the same way.
    SetElementAttribute(ToElement(), name, ToString(value));
}

void CXmlNode::SetAttributeInt64(const std::string& name, int64_t value) const {
    SetElementAttribute(ToElement(), name, ToString(value));
}

void CXmlNode::SetAttributeUInt64(const std::string& name, uint64_t value) const {
    SetElementAttributeUInt64(ToElement(), name, value);
}

void CXmlNode::SetAttributeGuid(const std::string& name, const guid::guid_t& value) const {
    SetElementAttributeGuid(ToElement(), name, value);
}

void CXmlNode::SetAttributeDateTime(const std::string& name, const util::CDateTime& value,
                                    const std::string& format) const {
    // The text is complete before the setter is entered, so an exception from formatting leaves
    // the attribute as it was.
    SetElementAttribute(ToElement(), name, value.ToString(format));
}

void CXmlNode::SetAttributeBytes(const std::string& name, const std::vector<char>& bytes) const {
    // Encoding makes arbitrary bytes, zero bytes included, fit for an attribute value;
    // GetAttributeBytes reverses it. For an empty vector data() may be null, and the length passed
    // with it is 0.
    SetElementAttribute(ToElement(), name, Base64Encode(bytes.data(), bytes.size()));
}

bool CXmlNode::GetAttributeBool(const std::string& name) const {
    return GetElementAttributeBool(ToElement(), name);
}

bool CXmlNode::TryGetAttributeBool(const std::string& name, bool& out) const {
    return TryGetElementAttributeBool(ToElement(), name, out);
}

bool CXmlNode::GetAttributeBoolFromText(const std::string& name) const {
    // A missing attribute throws in GetAttribute, before ParseBool sees any text.
    return ParseBool(GetAttribute(name));
}

int CXmlNode::GetAttributeInt32(const std::string& name) const {
    return GetElementAttributeInt32(ToElement(), name);
}

bool CXmlNode::TryGetAttributeInt32(const std::string& name, int& out) const {
    return TryGetElementAttributeInt32(ToElement(), name, out);
}

bool CXmlNode::GetAttributeInt32Or(const std::string& name, int& out, int fallback) const {
    return GetElementAttributeInt32Or(ToElement(), name, out, fallback);
}

int CXmlNode::GetAttributeInt(const std::string& name) const {
    return GetElementAttributeInt(ToElement(), name);
}

bool CXmlNode::TryGetAttributeInt64(const std::string& name, int64_t& out) const {
    return TryGetElementAttributeInt64(ToElement(), name, out);
}

int64_t CXmlNode::GetAttributeInt64(const std::string& name) const {
    try {
        // GetAttribute is called inside the try, so a missing attribute or a null node carries the
        // Int64 trace as well as a failed conversion.
        return FromStringStream<int64_t>(GetAttribute(name));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to retrieve value of the Int64 attribute '%1'.", name, e);
    }
}

int64_t CXmlNode::GetAttributeInt64FromText(const std::string& name) const {
    // Starting from 0 defines the result even if FromString returns without storing a number.
    int64_t value = 0;
    FromString(GetAttribute(name), value);
    return value;
}

uint64_t CXmlNode::GetAttributeUInt64(const std::string& name) const {
    return GetElementAttributeUInt64(ToElement(), name);
}

uint64_t CXmlNode::GetAttributeUInt64FromText(const std::string& name) const {
    // The same stream conversion as in GetAttributeInt64, but with no catch around it, so a
    // missing attribute shows GetAttribute's own message without a trace.
    return FromStringStream<uint64_t>(GetAttribute(name));
}

guid::guid_t CXmlNode::GetAttributeGuid(const std::string& name) const {
    return GetElementAttributeGuid(ToElement(), name);
}

guid::guid_t CXmlNode::GetAttributeGuidFromText(const std::string& name) const {
    // Nothing is added to a failure here: a missing attribute reports as GetAttribute does, and a
    // malformed text reports as Parse does.
    return guid::guid_t::Parse(GetAttribute(name));
}

util::CDateTime CXmlNode::GetAttributeDateTime(const std::string& name, const std::string& format) const {
    // Read outside the try for two reasons: a missing attribute keeps its own message instead of
    // being reported as a date that failed to parse, and the text is still in scope for the
    // message in the catch block.
    const std::string text = GetAttribute(name);
    try {
        return util::CDateTime::Parse(text, format);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to parse attribute value(%1) to date time: %1 in node: %2", text, name,
                              e);
    }
}

std::vector<char> CXmlNode::GetAttributeBytes(const std::string& name) const {
    // Expects the form SetAttributeBytes writes. The lookup runs first, so an absent attribute
    // fails before any decoding.
    return Base64Decode(GetAttribute(name));
}

}  // namespace xmlpp
