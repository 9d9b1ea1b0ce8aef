#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testhost {

// Command argument sets as the host writes and reads them for ZuDispatch, made without the
// plug-in's own code so that the wire format itself is what the plug-in sees.
//
// The XML form: root "PQXCommandArgs", one "Item" element per argument with the attributes key,
// type and value. A value is tilde-escaped ("~~", "~=", "~-", "~t", "~r", "~n", "~cNN" for the other
// bytes below 0x20) and then XML-escaped into a double-quoted attribute; an array value is each
// element tilde-escaped and followed by a line feed, the whole escaped once more.

std::string EscapeArgValue(std::string_view text);
// Throws std::invalid_argument on a bad escape sequence.
std::string UnescapeArgValue(std::string_view text);

// A literal argument-set XML with "{name}" placeholders, each replaced by its value as the host
// writes a scalar value (tilde-escaped, then XML-escaped): for sets the builder cannot make, such as
// a wrong type, a missing item or white space between the elements.
std::string HostArgsXml(std::string literal, const std::map<std::string, std::string>& values = {});

// Builds the XML of one input set; the items keep the order in which they were added.
class host_args_builder_t {
public:
    host_args_builder_t& String(const std::string& key, const std::string& value);
    host_args_builder_t& UInt32(const std::string& key, uint32_t value);
    host_args_builder_t& UInt64(const std::string& key, uint64_t value);
    host_args_builder_t& Boolean(const std::string& key, bool value);
    // A GUID in its text form, braced or not.
    host_args_builder_t& Guid(const std::string& key, const std::string& text);
    // Any type name with a plain value text: for hosts that get a type wrong.
    host_args_builder_t& Item(const std::string& key, const std::string& type, const std::string& value);

    std::string Xml() const;

private:
    struct item_t {
        std::string key;
        std::string type;
        std::string value;  // plain text, not yet escaped
    };
    std::vector<item_t> m_items;
};

// One argument of an output set.
struct host_arg_t {
    std::string type;
    std::string value;                // scalars: the plain text
    std::vector<std::string> values;  // arrays ("...Array" types): the plain element texts
};
using host_args_t = std::map<std::string, host_arg_t>;

// Reads an output set's XML. Throws std::invalid_argument when the text is not such a set.
host_args_t ParseHostArgs(const std::string& xml);

// The scalar value of a key; throws std::invalid_argument naming the key when it is absent.
const std::string& ArgValue(const host_args_t& args, const std::string& key);
const std::vector<std::string>& ArgValues(const host_args_t& args, const std::string& key);

// The attributes of the first element of that name in an XML text (references decoded). Throws
// std::invalid_argument when there is none.
std::map<std::string, std::string> XmlElementAttributes(std::string_view xml, std::string_view element);

// One element of an XML text: its name and its attributes (references decoded).
struct xml_element_t {
    std::string name;
    std::map<std::string, std::string> attributes;
};

// Every start or empty element of an XML text, in document order. Throws std::invalid_argument on
// an element it cannot read.
std::vector<xml_element_t> XmlElements(std::string_view xml);

}  // namespace testhost
