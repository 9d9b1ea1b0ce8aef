#include "xml/xml_string_list.h"

#include "core/exc/runtime_exc.h"

namespace xmlpp {

const char* const kStringListItemName = "String";
const char* const kStringListAttributeName = "value";

namespace {

using string_item_writer_t = std::function<void(const CXmlNode& item, const std::string& value)>;

void WriteStringList(const CXmlNode& node, const std::string& listName, const std::string& itemName,
                     const std::vector<std::string>& strings, const string_item_writer_t& writer) {
    const CXmlNode list = node.AddChildElement(listName);
    for (const std::string& value : strings)
        writer(list.AddChildElement(itemName), value);
}

// The first child element of that name: a text or comment that happens to hold the name is no
// list.
CXmlNode FindListElement(const CXmlNode& node, const std::string& listName) {
    CXmlNode child = node.GetFirstChildElement();
    while (!child.IsNull() && child.GetName() != listName)
        child = child.GetNextSiblingElement();
    return child;
}

std::vector<std::string> ReadItems(const CXmlNode& list, const std::string& itemName,
                                   const string_item_reader_t& reader) {
    std::vector<std::string> strings;
    // Only elements are items: a text or comment whose content equals the item name is not one.
    for (CXmlNode item = list.GetFirstChildElement(); !item.IsNull(); item = item.GetNextSiblingElement()) {
        if (item.GetName() == itemName) strings.push_back(reader(item));
    }
    return strings;
}

string_item_reader_t AttributeReader(const std::string& attributeName) {
    return [attributeName](const CXmlNode& item) { return ReadAttributeValue(item, attributeName); };
}

}  // namespace

std::string ReadAttributeValue(const CXmlNode& item, const std::string& attributeName) {
    return item.GetAttribute(attributeName);
}

void WriteAttributeValue(const CXmlNode& item, const std::string& value, const std::string& attributeName) {
    item.SetAttribute(attributeName, value);
}

void WriteTextValue(const CXmlNode& item, const std::string& value) {
    AppendText(item, value);
}

std::string ReadTextValue(const CXmlNode& item) {
    return item.GetInnerText();
}

void WriteStringListAsAttributes(const CXmlNode& node, const std::string& listName,
                                 const std::string& itemName, const std::string& attributeName,
                                 const std::vector<std::string>& strings) {
    WriteStringList(node, listName, itemName, strings, [&](const CXmlNode& item, const std::string& value) {
        WriteAttributeValue(item, value, attributeName);
    });
}

void WriteStringListAsAttributes(const CXmlNode& node, const std::string& listName,
                                 const std::vector<std::string>& strings) {
    WriteStringListAsAttributes(node, listName, kStringListItemName, kStringListAttributeName, strings);
}

void WriteStringListAsText(const CXmlNode& node, const std::string& listName, const std::string& itemName,
                           const std::vector<std::string>& strings) {
    WriteStringList(node, listName, itemName, strings, WriteTextValue);
}

std::vector<std::string> ReadStringList(const CXmlNode& node, const std::string& listName,
                                        const std::string& itemName, const string_item_reader_t& reader) {
    const CXmlNode list = FindListElement(node, listName);
    if (list.IsNull())
        throw exc::runtime_exc_t("No XML node with name [%1] found inside node [%2].", listName,
                                 node.GetNameSafe());
    return ReadItems(list, itemName, reader);
}

std::vector<std::string> ReadStringListFromText(const CXmlNode& node, const std::string& listName,
                                                const std::string& itemName) {
    return ReadStringList(node, listName, itemName, ReadTextValue);
}

std::vector<std::string> ReadStringListFromAttributes(const CXmlNode& node, const std::string& listName,
                                                      const std::string& itemName,
                                                      const std::string& attributeName) {
    return ReadStringList(node, listName, itemName, AttributeReader(attributeName));
}

std::vector<std::string> ReadStringListFromAttributes(const CXmlNode& node, const std::string& listName) {
    return ReadStringListFromAttributes(node, listName, kStringListItemName, kStringListAttributeName);
}

std::vector<std::string> TryReadStringListFromText(const CXmlNode& node, const std::string& listName,
                                                   const std::string& itemName) {
    const CXmlNode list = FindListElement(node, listName);
    return list.IsNull() ? std::vector<std::string>() : ReadItems(list, itemName, ReadTextValue);
}

std::vector<std::string> TryReadStringListFromAttributes(const CXmlNode& node, const std::string& listName,
                                                         const std::string& itemName,
                                                         const std::string& attributeName) {
    const CXmlNode list = FindListElement(node, listName);
    return list.IsNull() ? std::vector<std::string>()
                         : ReadItems(list, itemName, AttributeReader(attributeName));
}

std::vector<std::string> TryReadStringListFromAttributes(const CXmlNode& node, const std::string& listName) {
    return TryReadStringListFromAttributes(node, listName, kStringListItemName, kStringListAttributeName);
}

}  // namespace xmlpp
