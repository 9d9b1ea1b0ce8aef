// The wide-string forms of the node handle: conversions around the narrow operations.
#include <tinyxml.h>

#include "core/exc/runtime_exc.h"
#include "core/text/encoding.h"
#include "xml/xml_node.h"
#include "xml/xml_print.h"

namespace xmlpp {

CXmlNode CXmlNode::AddChildElementW(const std::wstring& name) const {
    return AddChildElement(WideToUtf8(name));
}

bool CXmlNode::HasAttributeW(const std::wstring& name) const {
    std::string ignored;
    return TryGetAttribute(WideToUtf8(name), ignored);
}

void CXmlNode::SetAttributeW(const std::wstring& name, const std::wstring& value) const {
    SetAttribute(WideToUtf8(name), WideToUtf8(value));
}

std::wstring CXmlNode::GetNameW() const {
    return Utf8ToWide(GetName());
}

std::wstring CXmlNode::GetAttributeW(const std::wstring& name) const {
    return Utf8ToWide(GetAttribute(WideToUtf8(name)));
}

void CXmlNode::SetAttributeGuidW(const std::wstring& name, const guid::guid_t& value) const {
    SetAttributeGuid(WideToUtf8(name), value);
}

guid::guid_t CXmlNode::GetAttributeGuidW(const std::wstring& name) const {
    return GetAttributeGuid(WideToUtf8(name));
}

void CXmlNode::SetAttributeBoolW(const std::wstring& name, bool value) const {
    SetAttributeBool(WideToUtf8(name), value);
}

bool CXmlNode::GetAttributeBoolW(const std::wstring& name) const {
    return GetAttributeBool(WideToUtf8(name));
}

void CXmlNode::SetAttributeInt32W(const std::wstring& name, int value) const {
    SetAttributeInt32(WideToUtf8(name), value);
}

int CXmlNode::GetAttributeInt32W(const std::wstring& name) const {
    return GetAttributeInt32(WideToUtf8(name));
}

int CXmlNode::GetAttributeIntW(const std::wstring& name) const {
    return GetAttributeInt(WideToUtf8(name));
}

void CXmlNode::SetAttributeUInt64W(const std::wstring& name, uint64_t value) const {
    SetAttributeUInt64(WideToUtf8(name), value);
}

uint64_t CXmlNode::GetAttributeUInt64W(const std::wstring& name) const {
    return GetAttributeUInt64(WideToUtf8(name));
}

uint64_t CXmlNode::GetAttributeUInt64OrZeroW(const std::wstring& name) const {
    const std::string narrow = WideToUtf8(name);
    return HasAttribute(narrow) ? GetAttributeUInt64(narrow) : 0;
}

CXmlNode CXmlNode::GetChildW(const std::wstring& name) const {
    return GetChild(WideToUtf8(name));
}

CXmlNode CXmlNode::FindChildW(const std::wstring& name) const {
    return FindChild(WideToUtf8(name));
}

std::wstring CXmlNode::GetTextW() const {
    return Utf8ToWide(GetText());
}

void CXmlNode::AddTextW(const std::wstring& text) const {
    AddText(WideToUtf8(text));
}

void CXmlNode::GetChildrenByNameW(const std::wstring& name, std::vector<CXmlNode>& out) const {
    for (CXmlNode& child : GetChildrenByName(WideToUtf8(name)))
        out.push_back(std::move(child));
}

std::wstring CXmlNode::ToStringW() const {
    if (m_node == nullptr) throw exc::runtime_exc_t("XML node is null");
    return Utf8ToWide(NodeToCompactString(*m_node));
}

void CXmlNode::Clear() const {
    if (m_node != nullptr) m_node->Clear();
}

}  // namespace xmlpp
