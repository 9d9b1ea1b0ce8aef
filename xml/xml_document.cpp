/*
 * Builds, navigates and prints a document by pairing the shared TinyXML tree with a handle on its
 * top node. Additions and root lookups go through that handle, while printing works on the shared
 * pointer.
 */
#include "xml/xml_document.h"

#include <exception>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "xml/xml_parse.h"
#include "xml/xml_print.h"

namespace xmlpp {

// The handle is made from m_document, so m_document must stay declared first in the class: members
// are initialized in declaration order.
CXmlDocument::CXmlDocument() : m_document(CreateDocument()), m_documentNode(m_document) {}

CXmlDocument::CXmlDocument(const std::string& version, const std::string& encoding,
                           const std::string& standalone)
    : m_document(CreateDocumentWithDeclaration(version, encoding, standalone)), m_documentNode(m_document) {}

CXmlDocument::CXmlDocument(const std::string& text)
    : m_document(ParseXml(text)), m_documentNode(m_document) {}

CXmlDocument::CXmlDocument(const xml_document_ptr_t& document, const CXmlNode& documentNode)
    : m_document(document), m_documentNode(documentNode) {}

CXmlNode CXmlDocument::AddRootElement(const std::string& name) const {
    return m_documentNode.AddChild(name);
}

CXmlNode CXmlDocument::GetRoot() const {
    // Declarations and comments may precede the root, so non-elements are skipped.
    for (const CXmlNode& child : m_documentNode.GetChildList()) {
        if (child.IsElement()) return child;
    }
    throw exc::runtime_exc_t("XML root node was not found.");
}

CXmlNode CXmlDocument::GetRoot(const std::string& name) const {
    // No element check here: an empty name finds a leading declaration, whose name is empty.
    for (const CXmlNode& child : m_documentNode.GetChildList()) {
        if (child.GetName() == name) return child;
    }
    throw exc::runtime_exc_t("XML root node [%1] was not found.", name);
}

std::string CXmlDocument::ToString(bool friendly) const {
    try {
        return friendly ? DocumentToFriendlyString(m_document) : DocumentToString(m_document);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Failed to serialize (friendly: %2).", "XmlDocument", friendly, e);
    }
}

}  // namespace xmlpp
