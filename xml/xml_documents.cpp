/*
 * Creates the shared TinyXML documents, empty or starting with a declaration, that node handles
 * keep alive.
 */
#include "xml/xml_documents.h"

#include <tinyxml.h>

#include <boost/make_shared.hpp>

namespace xmlpp {

xml_document_ptr_t CreateDocument() {
    return boost::make_shared<TiXmlDocument>();
}

xml_document_ptr_t CreateDocumentWithDeclaration(const std::string& version, const std::string& encoding,
                                                 const std::string& standalone) {
    auto document = CreateDocument();
    // InsertEndChild stores a clone, so passing a temporary is fine.
    document->InsertEndChild(TiXmlDeclaration(version, encoding, standalone));
    return document;
}

}  // namespace xmlpp
