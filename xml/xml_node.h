#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "core/guid/guid.h"
#include "core/time/date_time.h"
#include "xml/xml_documents.h"

class TiXmlElement;
class TiXmlNode;

namespace xmlpp {

// A handle to one node of a TinyXML tree: the document's shared owner and a plain pointer to the
// node (null for a null node). The node may be the document itself, an element, a text, a
// comment, a declaration or an unknown node. Copies share the document, which lives until its
// last handle or document object goes; a node removed through another handle leaves this one
// dangling, and that is not detected.
//
// The attribute and text operations work on the element view and fail with exc::runtime_exc_t
// "The XML node is null or not an element." on anything else. Names are compared byte for byte.
//
// No lock: a document and all handles into it belong to one thread at a time; only the share
// count is atomic, so handles may be copied and released on different threads.
class CXmlNode {
public:
    // A null node.
    CXmlNode() = default;
    // The document itself.
    explicit CXmlNode(const xml_document_ptr_t& document);
    // A node inside the document (null for a null node).
    CXmlNode(const xml_document_ptr_t& document, TiXmlNode* node);

    // ---- Identity
    bool IsNull() const { return m_node == nullptr; }
    bool IsElement() const;
    // The element view, or null when the node is null or not an element.
    TiXmlElement* ToElement() const;
    TiXmlNode* GetNode() const { return m_node; }
    const xml_document_ptr_t& GetDocument() const { return m_document; }
    // TinyXML's value of the node: an element's tag, a text's text, a comment's body. A null node
    // fails with "Unable to retrieve name of the uninitialized node.".
    std::string GetName() const;
    std::string GetNameCopy() const { return GetName(); }
    // GetName, or an empty text after logging the failure.
    std::string GetNameSafe() const;

    // ---- Navigation: results share this handle's document
    // First child element / next sibling element, or a null node (also for a null node).
    CXmlNode GetFirstChildElement() const;
    CXmlNode GetNextSiblingElement() const;
    // The first child of any kind with that name, or a null node (also for a null node).
    CXmlNode FindChild(const std::string& name) const;
    bool HasChild(const std::string& name) const { return !FindChild(name).IsNull(); }
    // FindChild, or "There is no node with the specified name: [<name>].".
    CXmlNode GetChild(const std::string& name) const;
    // The first of GetChildrenByName, or "No XML node with name [<name>] found inside node
    // [<this node's name>].".
    CXmlNode GetChildByName(const std::string& name) const;
    // Appends a handle for every child node, of every kind, in document order.
    void GetChildren(std::vector<CXmlNode>& out) const;
    std::list<CXmlNode> GetChildList() const;
    std::list<CXmlNode> GetChildrenByName(const std::string& name) const;
    // Unlinks and destroys the child FindChild would return; nothing when there is none.
    void RemoveChild(const std::string& name) const;
    // A new element appended as the last child. A null node fails with "Failed to create XML
    // element [<name>]. Parent node is not specified.".
    CXmlNode AddChildElement(const std::string& name) const;
    CXmlNode AddChild(const std::string& name) const { return AddChildElement(name); }
    // AddChildElement, then AddText on the new element; returns the new element.
    CXmlNode AddTextChild(const std::string& name, const std::string& text) const;

    // ---- Text
    // The first child's value when it is a text node, else empty.
    std::string GetText() const;
    // The value of the first child that is a text node; empty when there is none or when the
    // node is null or not an element.
    std::string GetInnerText() const;
    std::vector<char> GetInnerBytes() const;
    // GetText of the child FindChild finds; absent fails as GetChild.
    std::string GetChildText(const std::string& name) const;
    void AddText(const std::string& text) const;
    void AddCData(const std::string& text) const;
    void AddCDataBytes(const std::vector<char>& bytes) const;
    // The compact text of the node and its subtree. A null node fails with "Not an XML node.";
    // every failure gets the trace "Failed to get XML node outer text.".
    std::string GetOuterText() const;

    // ---- Attributes as text
    std::string GetAttribute(const std::string& name) const;
    std::string GetAttributeText(const std::string& name) const { return GetAttribute(name); }
    bool TryGetAttribute(const std::string& name, std::string& out) const;
    bool GetAttributeOr(const std::string& name, std::string& out, const std::string& fallback) const;
    bool HasAttribute(const std::string& name) const;
    void SetAttribute(const std::string& name, const std::string& value) const;
    void SetAttributeText(const std::string& name, const std::string& value) const {
        SetAttribute(name, value);
    }
    void RemoveAttribute(const std::string& name) const;
    // Every attribute name to its value (a repeated name keeps its first value); empty for a node
    // that is not an element. Failures get the trace "Failed to get all attributes for element.".
    std::map<std::string, std::string> GetAttributes() const;

    // ---- Typed setters (text forms: see xml_element.h)
    void SetAttributeBool(const std::string& name, bool value) const;
    void SetAttributeBoolText(const std::string& name, bool value) const { SetAttributeBool(name, value); }
    void SetAttributeInt32(const std::string& name, int value) const;  // TinyXML's "%d"
    void SetAttributeInt(const std::string& name, int value) const;
    void SetAttributeUInt32(const std::string& name, const uint32_t& value) const;
    void SetAttributeInt64(const std::string& name, int64_t value) const;
    void SetAttributeInt64Text(const std::string& name, int64_t value) const {
        SetAttributeInt64(name, value);
    }
    void SetAttributeUInt64(const std::string& name, uint64_t value) const;
    void SetAttributeNumber(const std::string& name, uint64_t value) const {
        SetAttributeUInt64(name, value);
    }
    void SetAttributeGuid(const std::string& name, const guid::guid_t& value) const;
    void SetAttributeGuidText(const std::string& name, const guid::guid_t& value) const {
        SetAttributeGuid(name, value);
    }
    // strftime of the UTC reading.
    void SetAttributeDateTime(const std::string& name, const util::CDateTime& value,
                              const std::string& format) const;
    // Base64, no line breaks.
    void SetAttributeBytes(const std::string& name, const std::vector<char>& bytes) const;

    // ---- Typed getters (parse rules and failures: see xml_element.h)
    bool GetAttributeBool(const std::string& name) const;
    bool TryGetAttributeBool(const std::string& name, bool& out) const;
    // The boolean rule; absent fails as GetAttribute.
    bool GetAttributeBoolFromText(const std::string& name) const;
    int GetAttributeInt32(const std::string& name) const;
    bool TryGetAttributeInt32(const std::string& name, int& out) const;
    bool GetAttributeInt32Or(const std::string& name, int& out, int fallback) const;
    int GetAttributeInt(const std::string& name) const;
    bool TryGetAttributeInt64(const std::string& name, int64_t& out) const;
    // Stream extraction (no digits give 0); every failure gets the trace "Failed to retrieve
    // value of the Int64 attribute '<name>'.".
    int64_t GetAttributeInt64(const std::string& name) const;
    // Fails for an empty text with the signed-integer message; no digits give 0.
    int64_t GetAttributeInt64FromText(const std::string& name) const;
    uint64_t GetAttributeUInt64(const std::string& name) const;
    // Stream extraction: no digits give 0.
    uint64_t GetAttributeUInt64FromText(const std::string& name) const;
    guid::guid_t GetAttributeGuid(const std::string& name) const;
    // guid_t::Parse without a trace of its own.
    guid::guid_t GetAttributeGuidFromText(const std::string& name) const;
    // Read with the strftime-style format as UTC; a text that does not match gets the trace
    // "Failed to parse attribute value(<text>) to date time: <text> in node: <name>".
    util::CDateTime GetAttributeDateTime(const std::string& name, const std::string& format) const;
    // Base64 (CR and LF skipped).
    std::vector<char> GetAttributeBytes(const std::string& name) const;

    // ---- Wide forms: names, values and texts are UTF-32 wide strings, passed to the narrow
    // operation above as UTF-8 (WideToUtf8) and returned through Utf8ToWide; the narrow
    // operation's behaviour and failures apply unchanged.
    CXmlNode AddChildElementW(const std::wstring& name) const;
    bool HasAttributeW(const std::wstring& name) const;
    void SetAttributeW(const std::wstring& name, const std::wstring& value) const;
    std::wstring GetNameW() const;
    std::wstring GetAttributeW(const std::wstring& name) const;
    void SetAttributeGuidW(const std::wstring& name, const guid::guid_t& value) const;
    guid::guid_t GetAttributeGuidW(const std::wstring& name) const;
    void SetAttributeBoolW(const std::wstring& name, bool value) const;
    bool GetAttributeBoolW(const std::wstring& name) const;
    void SetAttributeInt32W(const std::wstring& name, int value) const;
    int GetAttributeInt32W(const std::wstring& name) const;
    int GetAttributeIntW(const std::wstring& name) const;
    void SetAttributeUInt64W(const std::wstring& name, uint64_t value) const;
    uint64_t GetAttributeUInt64W(const std::wstring& name) const;
    // GetAttributeUInt64W, or 0 when the attribute is absent.
    uint64_t GetAttributeUInt64OrZeroW(const std::wstring& name) const;
    CXmlNode GetChildW(const std::wstring& name) const;
    CXmlNode FindChildW(const std::wstring& name) const;
    std::wstring GetTextW() const;
    void AddTextW(const std::wstring& text) const;
    // Appends the children of any kind whose name is the UTF-8 form of the name, in document
    // order.
    void GetChildrenByNameW(const std::wstring& name, std::vector<CXmlNode>& out) const;
    // The compact text of the node and its subtree; a null node fails with "XML node is null".
    std::wstring ToStringW() const;
    // Destroys every child of the node (attributes stay); a null node is left alone. Handles to
    // the removed children dangle afterwards.
    void Clear() const;

private:
    xml_document_ptr_t m_document;
    TiXmlNode* m_node = nullptr;
};

// ---- Free twins
CXmlNode FindChild(const CXmlNode& node, const std::string& name);
// Append a plain text node to the node's element.
void AddNodeText(const CXmlNode& node, const std::string& text);
void AppendText(const CXmlNode& node, const std::string& text);

}  // namespace xmlpp
