#pragma once

#include <string>

#include "xml/xml_documents.h"
#include "xml/xml_node.h"

// Whole-document helpers for callers that keep names and texts as wide (UTF-32) strings; they
// pass UTF-8 to TinyXML and give wide results back.
namespace xmlpp {

// ParseXml of the UTF-8 form, with its failures.
xml_document_ptr_t ParseXmlW(const std::wstring& text);
// The compact text of the whole document.
std::wstring DocumentToStringW(const xml_document_ptr_t& document);
// A handle on the document itself; an empty pointer fails with "Failed to convert document to
// node".
CXmlNode NodeFromDocument(const xml_document_ptr_t& document);
// Appends a deep copy of child (its whole subtree) as the last child of parent and returns a
// handle to the copy in parent's document; later changes to the source do not reach the copy.
// A null parent or child fails with "XML node is null"; a document as the child is refused by
// TinyXML and gives a null handle.
CXmlNode AppendChildCopy(const CXmlNode& parent, const CXmlNode& child);
// A new document read from the whole file. The text must be one complete XML document: a parse
// error, a zero byte or anything but white space after the last top-level node fails, as does a
// file that cannot be opened or read, with "Cannot load file '<path>'" (the reason follows as a
// trace part).
xml_document_ptr_t LoadDocumentFile(const std::wstring& path);
// A new element appended at the top level of the document. An empty pointer fails with "Failed
// to create XML element [<name>]. Parent node is not specified.".
CXmlNode AddDocumentChildElementW(const xml_document_ptr_t& document, const std::wstring& name);
// The first top-level node of any kind with that name (nested nodes are not searched), or "Can't
// get child with name <name>".
CXmlNode GetDocumentChildW(const xml_document_ptr_t& document, const std::wstring& name);

}  // namespace xmlpp
