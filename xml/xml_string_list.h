#pragma once

#include <functional>
#include <string>
#include <vector>

#include "xml/xml_node.h"

// Lists of strings in XML: one list element under a node, holding one item element per string,
// the string kept in an attribute of the item or as its text:
//
//     <Paths><String value="a"/><String value="b"/></Paths>
//     <Paths><Path>a</Path><Path>b</Path></Paths>
namespace xmlpp {

// Defaults of the attribute form.
extern const char* const kStringListItemName;       // "String"
extern const char* const kStringListAttributeName;  // "value"

using string_item_reader_t = std::function<std::string(const CXmlNode& item)>;

// Per-item accessors.
std::string ReadAttributeValue(const CXmlNode& item, const std::string& attributeName);
void WriteAttributeValue(const CXmlNode& item, const std::string& value, const std::string& attributeName);
void WriteTextValue(const CXmlNode& item, const std::string& value);
// The item's first text child, empty when it has none.
std::string ReadTextValue(const CXmlNode& item);

// Appends the list element (an empty list gives an empty element) and one item per string, in
// order. A null node fails with "Failed to create XML element [<list name>]. Parent node is not
// specified.".
void WriteStringListAsAttributes(const CXmlNode& node, const std::string& listName,
                                 const std::string& itemName, const std::string& attributeName,
                                 const std::vector<std::string>& strings);
void WriteStringListAsAttributes(const CXmlNode& node, const std::string& listName,
                                 const std::vector<std::string>& strings);
void WriteStringListAsText(const CXmlNode& node, const std::string& listName, const std::string& itemName,
                           const std::vector<std::string>& strings);

// The reader applied, in document order, to every child element with the item name of the node's
// first child element with the list name; other elements, texts and comments inside the list
// are skipped. A missing list element fails with "No XML node with name [<list name>] found
// inside node [<node name>].". A failing item fails the whole read.
std::vector<std::string> ReadStringList(const CXmlNode& node, const std::string& listName,
                                        const std::string& itemName, const string_item_reader_t& reader);
std::vector<std::string> ReadStringListFromText(const CXmlNode& node, const std::string& listName,
                                                const std::string& itemName);
// An item without the attribute fails with "Attribute value is not specified. Attribute:
// [<attribute name>].".
std::vector<std::string> ReadStringListFromAttributes(const CXmlNode& node, const std::string& listName,
                                                      const std::string& itemName,
                                                      const std::string& attributeName);
std::vector<std::string> ReadStringListFromAttributes(const CXmlNode& node, const std::string& listName);

// As the plain forms, but an empty list when the node has no child of the list name.
std::vector<std::string> TryReadStringListFromText(const CXmlNode& node, const std::string& listName,
                                                   const std::string& itemName);
std::vector<std::string> TryReadStringListFromAttributes(const CXmlNode& node, const std::string& listName,
                                                         const std::string& itemName,
                                                         const std::string& attributeName);
std::vector<std::string> TryReadStringListFromAttributes(const CXmlNode& node, const std::string& listName);

}  // namespace xmlpp
