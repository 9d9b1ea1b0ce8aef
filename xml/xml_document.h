#pragma once

#include <string>

#include "xml/xml_documents.h"
#include "xml/xml_node.h"

namespace xmlpp {

// A whole XML text: the shared TinyXML document and a handle on the document node, through which
// the tree is built and read. Copies share the tree.
//
// No lock: a document object and its handles belong to one thread at a time.
class CXmlDocument {
public:
    // An empty document.
    CXmlDocument();
    // A document whose first child is a declaration with these texts.
    CXmlDocument(const std::string& version, const std::string& encoding, const std::string& standalone);
    // The text parsed (ParseXml, with its failures).
    explicit CXmlDocument(const std::string& text);
    // Adopts both.
    CXmlDocument(const xml_document_ptr_t& document, const CXmlNode& documentNode);

    CXmlNode GetDocumentNode() const { return m_documentNode; }
    const xml_document_ptr_t& GetDocument() const { return m_document; }

    // A new top-level element after any existing top-level nodes.
    CXmlNode AddRootElement(const std::string& name) const;
    // The first top-level element, or "XML root node was not found.".
    CXmlNode GetRoot() const;
    // The first top-level node of any kind with exactly this name, or "XML root node [<name>] was
    // not found.".
    CXmlNode GetRoot(const std::string& name) const;

    // Compact (no indentation, no line breaks) or friendly (four spaces a level, "\n" after each
    // line). Failures get the trace "XmlDocument: Failed to serialize (friendly: <true|false>).".
    std::string ToString(bool friendly) const;
    std::string ToString() const { return ToString(true); }

    // Writes ToString(friendly) to the file (created with mode 0666 less the umask when absent);
    // afterwards the file holds exactly the text. Failures get the trace "CXmlDocument: Failed to
    // save to file [<path>]."; the file may then hold part of the text.
    void SaveToFile(const std::string& path, bool friendly) const;
    // The whole file parsed (ParseXml). Failures get the trace "CXmlDocument: Failed to load from
    // file [<path>].".
    static CXmlDocument LoadFromFile(const std::string& path);

private:
    xml_document_ptr_t m_document;
    CXmlNode m_documentNode;
};

}  // namespace xmlpp
