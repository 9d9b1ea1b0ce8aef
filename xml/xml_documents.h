#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

class TiXmlDocument;

// The XML layer of the agent: value handles and free functions over TinyXML. Every handle into a
// tree shares the ownership of its document, so a node never outlives its tree.
namespace xmlpp {

using xml_document_ptr_t = boost::shared_ptr<TiXmlDocument>;

// A new empty document (no declaration).
xml_document_ptr_t CreateDocument();
// A new document whose first child is a declaration with these texts.
xml_document_ptr_t CreateDocumentWithDeclaration(const std::string& version, const std::string& encoding,
                                                 const std::string& standalone);

}  // namespace xmlpp
