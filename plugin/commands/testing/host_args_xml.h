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
#include <regex>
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
            case '~': out += "~~"; break;
            case '"': out += "~="; break;
            case '\'': out += "~-"; break;
            case '\t': out += "~t"; break;
            case '\r': out += "~r"; break;
            case '\n': out += "~n"; break;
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
            case '~': out += '~'; break;
            case '=': out += '"'; break;
            case '-': out += '\''; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'n': out += '\n'; break;
            case 'c':
                if (i + 2 >= text.size()) throw std::invalid_argument("a value ends inside ~c");
                out += static_cast<char>((text[i + 1] - '0') * 10 + (text[i + 2] - '0'));
                i += 2;
                break;
            default: throw std::invalid_argument("unknown escape ~" + std::string(1, text[i]));
        }
    }
    return out;
}

// Characters of an attribute value as XML writes them.
inline std::string XmlAttributeEscape(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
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
    static const std::regex kRoot(R"(^\s*<PQXCommandArgs\s*(/>|>[\s\S]*</PQXCommandArgs>)\s*$)");
    static const std::regex kItem(R"(<Item\s([^>]*?)/?>)");
    static const std::regex kAttribute(R"re((\w+)="([^"]*)")re");
    if (!std::regex_match(xml, kRoot)) throw std::invalid_argument("not an argument set: " + xml);
    host_args_t args;
    for (auto item = std::sregex_iterator(xml.begin(), xml.end(), kItem); item != std::sregex_iterator();
         ++item) {
        std::map<std::string, std::string> attributes;
        const std::string text = (*item)[1];
        for (auto a = std::sregex_iterator(text.begin(), text.end(), kAttribute); a != std::sregex_iterator(); ++a)
            attributes[(*a)[1]] = XmlAttributeUnescape((*a)[2].str());
        host_arg_t arg;
        arg.type = attributes.at("type");
        const std::string plain = HostUnescapeValue(attributes.at("value"));
        if (arg.type.size() > 5 && arg.type.ends_with("Array")) {
            size_t begin = 0;
            while (begin < plain.size()) {
                const size_t end = plain.find('\n', begin);
                arg.values.push_back(HostUnescapeValue(plain.substr(begin, end - begin)));
                if (end == std::string::npos) break;
                begin = end + 1;
            }
        } else {
            arg.value = plain;
        }
        args[attributes.at("key")] = arg;
    }
    return args;
}

}  // namespace plugintest
