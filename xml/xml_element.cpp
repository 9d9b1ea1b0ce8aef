/*
 * Reads and writes the text and attributes of raw TinyXML elements, turning null elements, absent
 * attributes and bad values into exceptions or a false return. Reads fetch the stored text through
 * FindAttribute or use TinyXML's own integer query; most setters format the value and end in
 * SetElementAttribute. Conversion rules differ between the getters, so exchanging one helper for
 * another changes what callers see for text such as "abc". Failures gain context on the way out,
 * either as a message line or as a trace.
 */
#include "xml/xml_element.h"

#include <tinyxml.h>

#include <exception>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/text/number_text.h"
#include "core/text/parse.h"

namespace xmlpp {

namespace {

const TiXmlElement& RequireElement(const TiXmlElement* element) {
    if (element == nullptr) throw exc::runtime_exc_t("The XML node is null or not an element.");
    return *element;
}

TiXmlElement& RequireElement(TiXmlElement* element) {
    if (element == nullptr) throw exc::runtime_exc_t("The XML node is null or not an element.");
    return *element;
}

// The attribute's value, or null when absent.
const std::string* FindAttribute(const TiXmlElement* element, const std::string& name) {
    // The pointer refers to the string inside the element, so use or copy it before the attribute
    // is changed or removed. A null element throws here, so null as a result means absence alone.
    return RequireElement(element).Attribute(name);
}

// Being noreturn lets callers dereference the value right after the check, and lets a switch case
// end with this call.
[[noreturn]] void ThrowNotSpecified(const std::string& name) {
    throw exc::runtime_exc_t("Attribute value is not specified. Attribute: [%1].", name);
}

void AppendTextNode(TiXmlNode* node, const std::string& text, bool cdata) {
    // ToElement also turns away nodes that are not null but are no elements, such as a document or
    // a comment.
    if (node == nullptr || node->ToElement() == nullptr)
        throw exc::runtime_exc_t("The XML node is null or not an element.");
    TiXmlText child(text);
    // InsertEndChild adds a copy of child, so the CDATA flag must be set before the insertion.
    child.SetCDATA(cdata);
    node->InsertEndChild(child);
}

// TinyXML's integer query: TIXML_SUCCESS, TIXML_NO_ATTRIBUTE or TIXML_WRONG_TYPE.
int QueryInt32(const TiXmlElement* element, const std::string& name, int& value) {
    return RequireElement(element).QueryIntAttribute(name, &value);
}

}  // namespace

std::string GetElementText(const TiXmlElement* element) {
    // Looks at the first child alone: "<e>ab<b/>cd</e>" gives "ab", and "<e><b/>cd</e>" gives the
    // empty string, as does an element without children.
    const TiXmlNode* first = RequireElement(element).FirstChild();
    if (first == nullptr || first->ToText() == nullptr) return std::string();
    return first->ValueStr();
}

void AddElementText(TiXmlNode* node, const std::string& text) {
    AppendTextNode(node, text, false);
}

void AddElementCData(TiXmlNode* node, const std::string& text) {
    AppendTextNode(node, text, true);
}

std::string GetElementAttribute(const TiXmlElement* element, const std::string& name) {
    const std::string* value = FindAttribute(element, name);
    if (value == nullptr) ThrowNotSpecified(name);
    return *value;
}

bool TryGetElementAttribute(const TiXmlElement* element, const std::string& name, std::string& out) {
    const std::string* value = FindAttribute(element, name);
    if (value == nullptr) return false;
    // Assigned only when found, so out keeps its former value on false; a null element still
    // throws.
    out = *value;
    return true;
}

bool GetElementAttributeOr(const TiXmlElement* element, const std::string& name, std::string& out,
                           const std::string& fallback) {
    if (TryGetElementAttribute(element, name, out)) return true;
    out = fallback;
    return false;
}

bool HasElementAttribute(const TiXmlElement* element, const std::string& name) {
    return FindAttribute(element, name) != nullptr;
}

void SetElementAttribute(TiXmlElement* element, const std::string& name, const std::string& value) {
    try {
        // The null check sits inside the try so that its failure also names the attribute and the
        // value.
        RequireElement(element).SetAttribute(name, value);
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("Failed to set attribute value. Attribute: [%1]. Value: [%2].", name, value,
                                e);
    }
}

void RemoveElementAttribute(TiXmlElement* element, const std::string& name) {
    try {
        RequireElement(element).RemoveAttribute(name);
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("Failed to remove attribute. Attribute: [%1].", name, e);
    }
}

void SetElementAttributeBool(TiXmlElement* element, const std::string& name, bool value) {
    SetElementAttribute(element, name, BoolToString(value));
}

void SetElementAttributeInt32(TiXmlElement* element, const std::string& name, int value) {
    try {
        // Uses TinyXML's integer overload and so bypasses SetElementAttribute; the handler below
        // repeats that function's message to keep failures alike.
        RequireElement(element).SetAttribute(name, value);
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("Failed to set attribute value. Attribute: [%1]. Value: [%2].", name, value,
                                e);
    }
}

void SetElementAttributeInt(TiXmlElement* element, const std::string& name, int value) {
    SetElementAttribute(element, name, ToString(value));
}

void SetElementAttributeUInt64(TiXmlElement* element, const std::string& name, uint64_t value) {
    SetElementAttribute(element, name, ToString(value));
}

void SetElementAttributeGuid(TiXmlElement* element, const std::string& name, const guid::guid_t& value) {
    try {
        // A failure here already holds the line added by SetElementAttribute; the trace is put
        // after it.
        SetElementAttribute(element, name, value.ToString());
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to set value of the GUID attribute '%1'.", name, e);
    }
}

bool GetElementAttributeBool(const TiXmlElement* element, const std::string& name) {
    const std::string* value = FindAttribute(element, name);
    // Fetches the attribute itself instead of calling GetElementAttribute, because absence has its
    // own wording here.
    if (value == nullptr) throw exc::runtime_exc_t("Value of the XML attribute '%1' is not defined.", name);
    return ParseBool(*value);
}

bool TryGetElementAttributeBool(const TiXmlElement* element, const std::string& name, bool& out) {
    const std::string* value = FindAttribute(element, name);
    if (value == nullptr) return false;
    out = ParseBool(*value);
    return true;
}

int GetElementAttributeInt32(const TiXmlElement* element, const std::string& name) {
    int value = 0;
    // The query separates absence from text without a leading number, so each gets its own
    // message. " 12abc" is a success with 12.
    switch (QueryInt32(element, name, value)) {
        case TIXML_SUCCESS:
            return value;
        case TIXML_NO_ATTRIBUTE:
            // Does not fall through to default, since ThrowNotSpecified never returns.
            ThrowNotSpecified(name);
        default:
            throw exc::runtime_exc_t("Unexpected type of the attribute. Attribute: [%1].", name);
    }
}

bool TryGetElementAttributeInt32(const TiXmlElement* element, const std::string& name, int& out) {
    // A local receives the query's result, so out stays untouched unless the query succeeds.
    int value = 0;
    if (QueryInt32(element, name, value) != TIXML_SUCCESS) return false;
    out = value;
    return true;
}

bool GetElementAttributeInt32Or(const TiXmlElement* element, const std::string& name, int& out,
                                int fallback) {
    // Wrong text and absence both end in the fallback, as the try form does not tell them apart. A
    // null element throws before out is written.
    if (TryGetElementAttributeInt32(element, name, out)) return true;
    out = fallback;
    return false;
}

int GetElementAttributeInt(const TiXmlElement* element, const std::string& name) {
    // Conversion through a stream does not refuse bad text: "abc" gives 0 and 99999999999 gives
    // 2147483647. Absence throws before the conversion starts.
    return FromStringStream<int>(GetElementAttribute(element, name));
}

bool TryGetElementAttributeInt64(const TiXmlElement* element, const std::string& name, int64_t& out) {
    const std::string* value = FindAttribute(element, name);
    if (value == nullptr) return false;
    // False means absent and nothing else. Text without a number makes ParseInt throw, and out
    // then keeps its value; " 12x" would give 12.
    out = ParseInt<int64_t>(*value);
    return true;
}

uint64_t GetElementAttributeUInt64(const TiXmlElement* element, const std::string& name) {
    try {
        // Fetching and parsing share one try, so an absent attribute and unparseable text both end
        // with the trace that names the attribute.
        return ParseInt<uint64_t>(GetElementAttribute(element, name));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to retrieve value of the UInt64 attribute '%1'.", name, e);
    }
}

guid::guid_t GetElementAttributeGuid(const TiXmlElement* element, const std::string& name) {
    try {
        // As with the unsigned getter, absence and a malformed GUID keep their own first message
        // and share the trace.
        return guid::guid_t::Parse(GetElementAttribute(element, name));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to retrieve value of the GUID attribute '%1'.", name, e);
    }
}

}  // namespace xmlpp
