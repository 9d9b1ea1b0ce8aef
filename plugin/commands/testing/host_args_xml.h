#pragma once

// Argument-set XML as a host writes and reads it, made without the plug-in's own XML code, so that
// the commands' tests see the wire format itself (header only; not part of the library).
//
// The host writes a value escaped with the tilde escapes ("~~", "~=", "~-", "~t", "~r", "~n",
// "~cNN"), then XML-escaped into a double-quoted attribute; an array value is each element escaped
// and followed by a line feed, the whole escaped once more.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace plugintest {

// The tilde escaping of one value.
inline std::string HostEscapeValue(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '~':
                out += "~~";
                break;
            case '"':
                out += "~=";
                break;
            case '\'':
                out += "~-";
                break;
            case '\t':
                out += "~t";
                break;
            case '\r':
                out += "~r";
                break;
            case '\n':
                out += "~n";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    const int value = static_cast<unsigned char>(c);
                    out += "~c";
                    out += static_cast<char>('0' + value / 10);
                    out += static_cast<char>('0' + value % 10);
                } else {
                    out += c;
                }
        }
    }
    return out;
}

inline std::string HostUnescapeValue(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '~') {
            out += text[i];
            continue;
        }
        if (++i == text.size()) throw std::invalid_argument("a value ends in a tilde");
        switch (text[i]) {
            case '~':
                out += '~';
                break;
            case '=':
                out += '"';
                break;
            case '-':
                out += '\'';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'n':
                out += '\n';
                break;
            case 'c':
                if (i + 2 >= text.size()) throw std::invalid_argument("a value ends inside ~c");
                out += static_cast<char>((text[i + 1] - '0') * 10 + (text[i + 2] - '0'));
                i += 2;
                break;
            default:
                throw std::invalid_argument("unknown escape ~" + std::string(1, text[i]));
        }
    }
    return out;
}

// Characters of an attribute value as XML writes them.
inline std::string XmlAttributeEscape(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

inline std::string XmlAttributeUnescape(std::string_view text) {
    static const std::pair<std::string_view, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto& [entity, c] : kEntities) {
            if (text.substr(i, entity.size()) == entity) {
                out += c;
                i += entity.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

// A literal XML text with "{name}" placeholders, each replaced by its value as the host writes a
// scalar value: tilde-escaped, then XML-escaped.
inline std::string HostXml(std::string literal, const std::map<std::string, std::string>& values = {}) {
    for (const auto& [name, value] : values) {
        const std::string placeholder = "{" + name + "}";
        const std::string escaped = XmlAttributeEscape(HostEscapeValue(value));
        for (size_t at = literal.find(placeholder); at != std::string::npos;
             at = literal.find(placeholder, at + escaped.size()))
            literal.replace(at, placeholder.size(), escaped);
    }
    return literal;
}

// One element as a plain scanner of the text sees it: its name and its attributes (values with
// the XML character references replaced). Enough for the flat texts the plug-in returns.
struct xml_element_t {
    std::string name;
    std::map<std::string, std::string> attributes;
};

// Every start or empty element of the text whose name is `name` (any name when empty), in document
// order. Refuses what it cannot read rather than guess.
inline std::vector<xml_element_t> ScanXmlElements(const std::string& xml, const std::string& name = "") {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    std::vector<xml_element_t> elements;
    for (size_t at = xml.find('<'); at != std::string::npos; at = xml.find('<', at)) {
        ++at;
        if (at < xml.size() && (xml[at] == '/' || xml[at] == '?' || xml[at] == '!')) continue;
        xml_element_t element;
        while (at < xml.size() && !isSpace(xml[at]) && xml[at] != '/' && xml[at] != '>')
            element.name += xml[at++];
        for (;;) {
            while (at < xml.size() && isSpace(xml[at]))
                ++at;
            if (at >= xml.size()) throw std::invalid_argument("an element does not end: " + xml);
            if (xml[at] == '>' || xml[at] == '/') break;
            const size_t equals = xml.find('=', at);
            if (equals == std::string::npos || equals + 1 >= xml.size())
                throw std::invalid_argument("an attribute without a value: " + xml);
            std::string key = xml.substr(at, equals - at);
            while (!key.empty() && isSpace(key.back()))
                key.pop_back();
            const char quote = xml[equals + 1];
            if (quote != '"' && quote != '\'') throw std::invalid_argument("an unquoted attribute: " + xml);
            const size_t close = xml.find(quote, equals + 2);
            if (close == std::string::npos) throw std::invalid_argument("an attribute does not end: " + xml);
            element.attributes[key] = XmlAttributeUnescape(xml.substr(equals + 2, close - equals - 2));
            at = close + 1;
        }
        if (name.empty() || element.name == name) elements.push_back(std::move(element));
    }
    return elements;
}

// An oplog timestamp element ("Seconds" and "Ordinal") as one value, seconds in the high half.
inline uint64_t ReadXmlTimestamp(const xml_element_t& element) {
    return (static_cast<uint64_t>(std::stoul(element.attributes.at("Seconds"))) << 32) |
           static_cast<uint64_t>(std::stoul(element.attributes.at("Ordinal")));
}

// One ResultFileInfo text of "Stats" as the host reads it.
struct result_file_t {
    std::string name;
    uint64_t index = 0;
    uint64_t size = 0;
    uint64_t begin = 0;
    uint64_t end = 0;
    bool operator==(const result_file_t&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const result_file_t& f) {
        return out << f.name << " #" << f.index << " " << f.size << " bytes [" << f.begin << ", " << f.end
                   << "]";
    }
};

inline result_file_t ReadResultFile(const std::string& xml) {
    const std::vector<xml_element_t> elements = ScanXmlElements(xml);
    if (elements.size() != 4 || elements[0].name != "ResultFileInfo" || elements[1].name != "ChunkStats" ||
        elements[2].name != "BeginTimestamp" || elements[3].name != "EndTimestamp")
        throw std::invalid_argument("not a result file record: " + xml);
    return {elements[0].attributes.at("Name"), std::stoull(elements[1].attributes.at("Index")),
            std::stoull(elements[1].attributes.at("Size")), ReadXmlTimestamp(elements[2]),
            ReadXmlTimestamp(elements[3])};
}

// One argument of an output set as the host reads it.
struct host_arg_t {
    std::string type;
    std::string value;                // scalar: the plain text
    std::vector<std::string> values;  // arrays: the plain element texts
};
using host_args_t = std::map<std::string, host_arg_t>;

// Reads an argument set's XML: the root "PQXCommandArgs" with "Item" elements carrying key, type
// and value.
inline host_args_t ReadHostArgs(const std::string& xml) {
    const size_t begin = xml.find_first_not_of(" \t\r\n");
    const size_t end = xml.find_last_not_of(" \t\r\n");
    const std::string_view text = begin == std::string::npos
                                      ? std::string_view()
                                      : std::string_view(xml).substr(begin, end - begin + 1);
    const bool emptyRoot =
        text.starts_with("<PQXCommandArgs") && text.ends_with("/>") && text.find('>') == text.size() - 1;
    const bool fullRoot = text.starts_with("<PQXCommandArgs>") && text.ends_with("</PQXCommandArgs>");
    if (!emptyRoot && !fullRoot) throw std::invalid_argument("not an argument set: " + xml);
    host_args_t args;
    for (const xml_element_t& item : ScanXmlElements(xml)) {
        if (item.name == "PQXCommandArgs") continue;
        if (item.name != "Item") throw std::invalid_argument("not an item: " + item.name);
        host_arg_t arg;
        arg.type = item.attributes.at("type");
        const std::string plain = HostUnescapeValue(item.attributes.at("value"));
        if (arg.type.size() > 5 && arg.type.ends_with("Array")) {
            size_t from = 0;
            while (from < plain.size()) {
                const size_t lineEnd = plain.find('\n', from);
                arg.values.push_back(HostUnescapeValue(plain.substr(from, lineEnd - from)));
                if (lineEnd == std::string::npos) break;
                from = lineEnd + 1;
            }
        } else {
            arg.value = plain;
        }
        args[item.attributes.at("key")] = arg;
    }
    return args;
}

}  // namespace plugintest
