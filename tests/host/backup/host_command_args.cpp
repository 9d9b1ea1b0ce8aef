/*
 * Turns argument sets into XML text and back by hand, with no XML library. Writing applies two
 * layers, first the tilde escapes and then the XML references, and reading undoes them in the
 * opposite order. The readers share one small scanner that keeps a position in the text:
 * ParseHostArgs walks a whole set from root to end, while XmlElementAttributes and XmlElements set
 * the scanner down in the middle of any XML text. Array values pass the tilde step twice, once for
 * the whole value and once for each element.
 */
#include "tests/host/backup/host_command_args.h"

#include <cctype>
#include <stdexcept>

namespace testhost {
namespace {

bool IsArrayType(const std::string& type) {
    // The size test demands something before the suffix: EStringArray is an array type, the bare
    // word Array is not.
    return type.size() > 5 && type.ends_with("Array");
}

// Works byte by byte on the input, so the & of a reference it has just written is not escaped
// again. The apostrophe may stay because the attributes are written in double quotes.
std::string XmlAttributeEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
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

// Appends the UTF-8 form of a character reference.
void AppendCodePoint(std::string& out, unsigned long cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // Two bytes hold 11 bits: 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // Three bytes hold 16 bits, four in the first and six in each of the others: 0x20AC
        // becomes E2 82 AC.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x110000) {
        // Four bytes serve the code points above 0xFFFF: 0x1F600 becomes F0 9F 98 80. The branch
        // ends at 0x10FFFF, the last code point of Unicode.
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        throw std::invalid_argument("character reference out of range");
    }
}

// Decodes in a single pass, so &amp;lt; gives the text &lt; and not a bare <.
std::string XmlAttributeUnescape(std::string_view text) {
    static const std::pair<std::string_view, char> kEntities[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        const size_t end = text.find(';', i);
        if (end == std::string_view::npos) throw std::invalid_argument("unterminated XML reference");
        const std::string_view name = text.substr(i + 1, end - i - 1);
        bool known = false;
        for (const auto& [entity, c] : kEntities) {
            if (name == entity) {
                out += c;
                known = true;
                break;
            }
        }
        if (!known) {
            // At least two characters are needed before name[1] may be read below; a lone # is
            // refused here.
            if (name.size() < 2 || name[0] != '#') throw std::invalid_argument("unknown XML reference");
            const bool hex = name[1] == 'x' || name[1] == 'X';
            // For #x41 the digits are 41, read in base 16 as 0x41, the letter A; for #65 they are
            // 65 in base 10, the same letter.
            const std::string digits(name.substr(hex ? 2 : 1));
            size_t used = 0;
            const unsigned long cp = std::stoul(digits, &used, hex ? 16 : 10);
            // std::stoul stops quietly at the first character that isn't a digit, so 41g would
            // pass as 41 without this comparison.
            if (used != digits.size()) throw std::invalid_argument("bad character reference");
            AppendCodePoint(out, cp);
        }
        // Lands on the semicolon; the loop's own step then moves past it.
        i = end;
    }
    return out;
}

// A strict reader of the compact form the plug-in prints (and of what a tolerant writer might
// add: a declaration, white space, either quote).
class xml_scanner_t {
public:
    // Keeps a view and not a copy, so the text must outlive the scanner. A start position lets a
    // caller begin behind an element name it has already found.
    explicit xml_scanner_t(std::string_view text, size_t pos = 0) : m_text(text), m_pos(pos) {}

    void SkipSpace() {
        while (m_pos < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_pos])))
            ++m_pos;
    }
    bool AtEnd() const { return m_pos >= m_text.size(); }
    // Moves on only when the whole token matches, so a caller can try one token after another from
    // the same place. Near the end the substr is shorter than the token and simply doesn't match.
    bool Consume(std::string_view token) {
        if (m_text.substr(m_pos, token.size()) != token) return false;
        m_pos += token.size();
        return true;
    }
    void Expect(std::string_view token) {
        if (!Consume(token)) Fail("expected '" + std::string(token) + "'");
    }
    void SkipDeclaration() {
        SkipSpace();
        if (!Consume("<?")) return;
        const size_t end = m_text.find("?>", m_pos);
        if (end == std::string_view::npos) Fail("unterminated declaration");
        m_pos = end + 2;
    }
    // Takes ASCII letters, digits, _ and -. A colon or a dot ends the name, so a prefixed XML name
    // is not read as one name.
    std::string Name() {
        const size_t start = m_pos;
        while (m_pos < m_text.size() && (std::isalnum(static_cast<unsigned char>(m_text[m_pos])) ||
                                         m_text[m_pos] == '_' || m_text[m_pos] == '-'))
            ++m_pos;
        if (start == m_pos) Fail("expected a name");
        return std::string(m_text.substr(start, m_pos - start));
    }
    // Attributes up to "/>" (true) or ">" (false).
    bool Attributes(std::map<std::string, std::string>& out) {
        for (;;) {
            SkipSpace();
            if (Consume("/>")) return true;
            if (Consume(">")) return false;
            const std::string name = Name();
            SkipSpace();
            Expect("=");
            SkipSpace();
            if (AtEnd()) Fail("attribute without a value");
            // The opening quote is kept to find its partner, so a value in single quotes may hold
            // double quotes and the other way round.
            const char quote = m_text[m_pos++];
            if (quote != '"' && quote != '\'') Fail("attribute value without quotes");
            const size_t end = m_text.find(quote, m_pos);
            if (end == std::string_view::npos) Fail("unterminated attribute value");
            out[name] = XmlAttributeUnescape(m_text.substr(m_pos, end - m_pos));
            m_pos = end + 1;
        }
    }
    // Gives the offset reached and at most the first 200 characters of the text, so that a large
    // output doesn't flood the message.
    [[noreturn]] void Fail(const std::string& what) const {
        throw std::invalid_argument("not an argument set (" + what + " at offset " + std::to_string(m_pos) +
                                    "): " + std::string(m_text.substr(0, 200)));
    }

private:
    std::string_view m_text;
    size_t m_pos = 0;
};

// Expects the value with its outer tilde layer already removed. A line feed within an element is
// still ~n at this point, so each raw line feed ends an element: "a\nb\n" gives a and b, "\n"
// gives one empty element, and an empty text gives none.
std::vector<std::string> SplitArrayValue(const std::string& plain) {
    std::vector<std::string> values;
    size_t begin = 0;
    while (begin < plain.size()) {
        const size_t end = plain.find('\n', begin);
        // When no line feed is left, end is npos and the length becomes huge, which substr cuts
        // down to the rest of the text.
        values.push_back(UnescapeArgValue(plain.substr(begin, end - begin)));
        if (end == std::string::npos) break;
        begin = end + 1;
    }
    return values;
}

}  // namespace

std::string EscapeArgValue(std::string_view text) {
    std::string out;
    out.reserve(text.size());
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
                // The cast matters: where char is signed, bytes from 0x80 up are negative and
                // would count as control bytes. Values here are at most 31, so two decimal digits
                // suffice: 0x01 is written as ~c01.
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

std::string UnescapeArgValue(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '~') {
            out += text[i];
            continue;
        }
        // Steps onto the character after the tilde, which selects the case below.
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
            case 'c': {
                // i stands on the c, so both digits must lie at i + 1 and i + 2; a value cut off
                // after ~c1 is refused before anything is read past the end.
                if (i + 2 >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i + 1])) ||
                    !std::isdigit(static_cast<unsigned char>(text[i + 2])))
                    throw std::invalid_argument("a bad ~c escape");
                const int value = (text[i + 1] - '0') * 10 + (text[i + 2] - '0');
                // Larger numbers have no place in this form, as the writer leaves bytes from 32 up
                // unescaped. ~c09 is still read as a tab, though the writer would use ~t.
                if (value > 31) throw std::invalid_argument("a ~c escape above 31");
                out += static_cast<char>(value);
                i += 2;
                break;
            }
            default:
                throw std::invalid_argument("unknown escape ~" + std::string(1, text[i]));
        }
    }
    return out;
}

std::string HostArgsXml(std::string literal, const std::map<std::string, std::string>& values) {
    for (const auto& [name, value] : values) {
        const std::string placeholder = "{" + name + "}";
        const std::string escaped = XmlAttributeEscape(EscapeArgValue(value));
        // The search goes on behind the inserted text, so a value that contains its own
        // placeholder isn't replaced again, which would never end. A name without a placeholder in
        // the literal has no effect.
        for (size_t at = literal.find(placeholder); at != std::string::npos;
             at = literal.find(placeholder, at + escaped.size()))
            literal.replace(at, placeholder.size(), escaped);
    }
    return literal;
}

host_args_builder_t& host_args_builder_t::String(const std::string& key, const std::string& value) {
    return Item(key, "EString", value);
}

host_args_builder_t& host_args_builder_t::UInt32(const std::string& key, uint32_t value) {
    return Item(key, "EUInt32", std::to_string(value));
}

host_args_builder_t& host_args_builder_t::UInt64(const std::string& key, uint64_t value) {
    return Item(key, "EUInt64", std::to_string(value));
}

host_args_builder_t& host_args_builder_t::Boolean(const std::string& key, bool value) {
    return Item(key, "EBoolean", value ? "true" : "false");
}

host_args_builder_t& host_args_builder_t::Guid(const std::string& key, const std::string& text) {
    return Item(key, "EGuid", text);
}

// The typed methods all end up here and return the builder, so calls can be chained. Keys aren't
// checked for duplicates: both items are written, and ParseHostArgs would keep the later one.
host_args_builder_t& host_args_builder_t::Item(const std::string& key, const std::string& type,
                                               const std::string& value) {
    m_items.push_back(item_t{key, type, value});
    return *this;
}

std::string host_args_builder_t::Xml() const {
    if (m_items.empty()) return "<PQXCommandArgs/>";
    std::string xml = "<PQXCommandArgs>";
    for (const item_t& item : m_items) {
        // Only the value gets the tilde layer; key and type are XML-escaped alone, just as
        // ParseHostArgs reads them.
        xml += "<Item key=\"" + XmlAttributeEscape(item.key) + "\" type=\"" + XmlAttributeEscape(item.type) +
               "\" value=\"" + XmlAttributeEscape(EscapeArgValue(item.value)) + "\"/>";
    }
    return xml + "</PQXCommandArgs>";
}

host_args_t ParseHostArgs(const std::string& xml) {
    xml_scanner_t in(xml);
    in.SkipDeclaration();
    in.SkipSpace();
    in.Expect("<PQXCommandArgs");
    std::map<std::string, std::string> rootAttributes;
    host_args_t args;
    // A self-closed root is a valid empty set and skips the loop; otherwise items are read until
    // the root's end tag.
    if (!in.Attributes(rootAttributes)) {
        for (;;) {
            in.SkipSpace();
            if (in.Consume("</PQXCommandArgs>")) break;
            in.Expect("<Item");
            std::map<std::string, std::string> attributes;
            // An item may also be written with a separate end tag, but only white space may stand
            // between the two tags.
            if (!in.Attributes(attributes)) {
                in.SkipSpace();
                in.Expect("</Item>");
            }
            // Checked before the values are read, because operator[] below would silently make an
            // empty text for a missing attribute.
            for (const char* required : {"key", "type", "value"})
                if (attributes.count(required) == 0)
                    in.Fail(std::string("an Item without the attribute ") + required);
            host_arg_t arg;
            arg.type = attributes["type"];
            // Attributes has already decoded the XML references, so this removes the outer tilde
            // layer; SplitArrayValue removes the inner one from each element.
            const std::string plain = UnescapeArgValue(attributes["value"]);
            if (IsArrayType(arg.type))
                arg.values = SplitArrayValue(plain);
            else
                arg.value = plain;
            // A key that occurs twice keeps its last item.
            args[attributes["key"]] = std::move(arg);
        }
    }
    in.SkipSpace();
    if (!in.AtEnd()) in.Fail("text after the root");
    return args;
}

// Returns a reference into args, which must stay alive while it is used. For an array argument the
// scalar field is empty, so ask ArgValues for those.
const std::string& ArgValue(const host_args_t& args, const std::string& key) {
    const auto it = args.find(key);
    if (it == args.end()) throw std::invalid_argument("the output has no argument " + key);
    return it->second.value;
}

std::map<std::string, std::string> XmlElementAttributes(std::string_view xml, std::string_view element) {
    const std::string open = "<" + std::string(element);
    for (size_t at = xml.find(open); at != std::string_view::npos; at = xml.find(open, at + 1)) {
        const size_t after = at + open.size();
        // The text found may be just the start of a longer name: a search for Item must pass over
        // <Items. Only white space, / or > ends the name.
        if (after < xml.size() && !std::isspace(static_cast<unsigned char>(xml[after])) &&
            xml[after] != '/' && xml[after] != '>')
            continue;
        std::map<std::string, std::string> attributes;
        xml_scanner_t(xml, after).Attributes(attributes);
        return attributes;
    }
    throw std::invalid_argument("no element " + std::string(element) + " in " +
                                std::string(xml.substr(0, 200)));
}

std::vector<xml_element_t> XmlElements(std::string_view xml) {
    std::vector<xml_element_t> elements;
    // The search resumes just behind the last <, not behind the whole element, so the text must
    // write a < inside attribute values as &lt;, as XML demands.
    for (size_t at = xml.find('<'); at != std::string_view::npos; at = xml.find('<', at)) {
        ++at;
        // End tags, declarations and comments aren't elements; at already stands behind their <,
        // so the next search moves on.
        if (at < xml.size() && (xml[at] == '/' || xml[at] == '?' || xml[at] == '!')) continue;
        xml_scanner_t in(xml, at);
        xml_element_t element;
        element.name = in.Name();
        in.Attributes(element.attributes);
        elements.push_back(std::move(element));
    }
    return elements;
}

// A scalar argument gives an empty list here, and the reference lives as long as args.
const std::vector<std::string>& ArgValues(const host_args_t& args, const std::string& key) {
    const auto it = args.find(key);
    if (it == args.end()) throw std::invalid_argument("the output has no argument " + key);
    return it->second.values;
}

}  // namespace testhost
