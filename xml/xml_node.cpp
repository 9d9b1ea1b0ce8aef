/*
 * Implements navigation, building and text access for a node handle that pairs a shared document
 * with a plain TinyXML pointer. Lookups walk TinyXML's sibling links and wrap what they find in a
 * new handle that shares the same document, so a result stays usable after the handle it came from
 * is gone. A missing node travels as a null handle through the Find and First/Next calls, while
 * the Get-by-name calls turn it into an exception. The methods are const because the handle itself
 * stays unchanged, yet several of them edit the tree it points into.
 */
#include "xml/xml_node.h"

#include <tinyxml.h>

#include <exception>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "logging/error_reports.h"
#include "xml/xml_element.h"
#include "xml/xml_print.h"

namespace xmlpp {

CXmlNode::CXmlNode(const xml_document_ptr_t& document) : m_document(document), m_node(document.get()) {}

// The node is taken as given, without a check that it belongs to the document. It must, since the
// share held here is what keeps the node's memory alive.
CXmlNode::CXmlNode(const xml_document_ptr_t& document, TiXmlNode* node)
    : m_document(document), m_node(node) {}

bool CXmlNode::IsElement() const {
    return ToElement() != nullptr;
}

TiXmlElement* CXmlNode::ToElement() const {
    return m_node == nullptr ? nullptr : m_node->ToElement();
}

std::string CXmlNode::GetName() const {
    if (m_node == nullptr) throw exc::runtime_exc_t("Unable to retrieve name of the uninitialized node.");
    return m_node->ValueStr();
}

std::string CXmlNode::GetNameSafe() const {
    try {
        return GetName();
    } catch (const std::exception& e) {
        // Catching here lets GetChildByName use the name while it builds its own error message,
        // without a second exception replacing the first.
        logging::LogError("Failed to get XML node name safe.", e);
        return std::string();
    }
}

CXmlNode CXmlNode::GetFirstChildElement() const {
    if (m_node == nullptr) return CXmlNode(m_document, nullptr);
    return CXmlNode(m_document, m_node->FirstChildElement());
}

CXmlNode CXmlNode::GetNextSiblingElement() const {
    if (m_node == nullptr) return CXmlNode(m_document, nullptr);
    return CXmlNode(m_document, m_node->NextSiblingElement());
}

CXmlNode CXmlNode::FindChild(const std::string& name) const {
    if (m_node != nullptr) {
        // TinyXML's own lookup by name stops at a zero byte; compare the whole name.
        for (TiXmlNode* child = m_node->FirstChild(); child != nullptr; child = child->NextSibling()) {
            // Kind is not looked at, so text and comments match too: in <r>k<k/></r> the name "k"
            // gives the text node, not the element.
            if (child->ValueStr() == name) return CXmlNode(m_document, child);
        }
    }
    return CXmlNode(m_document, nullptr);
}

CXmlNode CXmlNode::GetChild(const std::string& name) const {
    CXmlNode child = FindChild(name);
    if (child.IsNull()) throw exc::runtime_exc_t("There is no node with the specified name: [%1].", name);
    return child;
}

CXmlNode CXmlNode::GetChildByName(const std::string& name) const {
    // On a null node this call already throws "The XML node is null.", so the message below is for
    // real nodes without a match.
    std::list<CXmlNode> found = GetChildrenByName(name);
    if (found.empty())
        throw exc::runtime_exc_t("No XML node with name [%1] found inside node [%2].", name, GetNameSafe());
    return found.front();
}

void CXmlNode::GetChildren(std::vector<CXmlNode>& out) const {
    // Thrown before anything is appended, so the caller's vector is unchanged on failure.
    if (m_node == nullptr) throw exc::runtime_exc_t("The XML node is null.");
    for (TiXmlNode* child = m_node->FirstChild(); child != nullptr; child = child->NextSibling())
        out.emplace_back(m_document, child);
}

std::list<CXmlNode> CXmlNode::GetChildList() const {
    std::vector<CXmlNode> children;
    GetChildren(children);
    return std::list<CXmlNode>(children.begin(), children.end());
}

std::list<CXmlNode> CXmlNode::GetChildrenByName(const std::string& name) const {
    std::list<CXmlNode> found;
    for (CXmlNode& child : GetChildList()) {
        // The list walked here is a temporary that lives until the loop ends, so its handles can
        // be moved out instead of copied.
        if (child.GetName() == name) found.push_back(std::move(child));
    }
    return found;
}

void CXmlNode::RemoveChild(const std::string& name) const {
    CXmlNode child = FindChild(name);
    // A match implies that m_node is not null, because FindChild gives a null handle for a null
    // node. TinyXML deletes the child here; the local handle then dangles, but its destructor
    // releases just the document share.
    if (!child.IsNull()) m_node->RemoveChild(child.m_node);
}

CXmlNode CXmlNode::AddChildElement(const std::string& name) const {
    if (m_node == nullptr)
        throw exc::runtime_exc_t("Failed to create XML element [%1]. Parent node is not specified.", name);
    // InsertEndChild links a clone, so the temporary element may die here. The returned pointer is
    // the node in the tree, and the handle has to use that one.
    TiXmlNode* inserted = m_node->InsertEndChild(TiXmlElement(name));
    if (inserted == nullptr)
        throw exc::runtime_exc_t("Failed to create XML element [%1]. TinyXML refused the element.", name);
    return CXmlNode(m_document, inserted);
}

CXmlNode CXmlNode::AddTextChild(const std::string& name, const std::string& text) const {
    CXmlNode child = AddChildElement(name);
    child.AddText(text);
    return child;
}

std::string CXmlNode::GetText() const {
    return GetElementText(ToElement());
}

std::string CXmlNode::GetInnerText() const {
    if (ToElement() == nullptr) return std::string();
    for (const TiXmlNode* child = m_node->FirstChild(); child != nullptr; child = child->NextSibling()) {
        // The search goes past other kinds and stops at the first text: <a><b/>t</a> gives "t",
        // where GetText gives "". CDATA counts, as TinyXML stores it as a text node.
        if (child->ToText() != nullptr) return child->ValueStr();
    }
    return std::string();
}

std::vector<char> CXmlNode::GetInnerBytes() const {
    const std::string text = GetInnerText();
    return std::vector<char>(text.begin(), text.end());
}

std::string CXmlNode::GetChildText(const std::string& name) const {
    return GetChild(name).GetText();
}

void CXmlNode::AddText(const std::string& text) const {
    AddElementText(m_node, text);
}

void CXmlNode::AddCData(const std::string& text) const {
    AddElementCData(m_node, text);
}

void CXmlNode::AddCDataBytes(const std::vector<char>& bytes) const {
    AddElementCData(m_node, std::string(bytes.begin(), bytes.end()));
}

std::string CXmlNode::GetOuterText() const {
    try {
        // Thrown inside the try so that the null case gets the same trace as a printing failure.
        if (m_node == nullptr) throw exc::runtime_exc_t("Not an XML node.");
        return NodeToCompactString(*m_node);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to get XML node outer text.", e);
    }
}

CXmlNode FindChild(const CXmlNode& node, const std::string& name) {
    return node.FindChild(name);
}

void AddNodeText(const CXmlNode& node, const std::string& text) {
    node.AddText(text);
}

void AppendText(const CXmlNode& node, const std::string& text) {
    node.AddText(text);
}

}  // namespace xmlpp
