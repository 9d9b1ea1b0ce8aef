#include "xml/xml_nesting.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace xmlpp {

namespace {

// Where TinyXML gives up (a null position of its own) and the scan ends.
constexpr size_t kStop = std::string_view::npos;

// TinyXML's byte classes, through the same <cctype> calls so that they agree in any locale.
bool IsWhiteSpace(unsigned char c) {
    return std::isspace(c) != 0 || c == '\n' || c == '\r';
}

// Bytes from 127 up count as letters.
bool IsNameStart(unsigned char c) {
    return (c < 127 ? std::isalpha(c) != 0 : true) || c == '_';
}

bool IsNameChar(unsigned char c) {
    return (c < 127 ? std::isalnum(c) != 0 : true) || c == '_' || c == '-' || c == '.' || c == ':';
}

// The bytes TinyXML steps over for a character in UTF-8 mode, by its first byte, whatever follows.
size_t Utf8Step(unsigned char c) {
    if (c >= 0xC2 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF4) return 4;
    return 1;
}

int DigitValue(unsigned char c, bool hex) {
    if (c >= '0' && c <= '9') return c - '0';
    if (!hex) return -1;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

struct entity_t {
    std::string_view text;
    char value;
};
constexpr entity_t kEntities[] = {
    {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};

enum class node_kind_t { declaration, comment, cdata, unknown, element };

// One pass over a text, positions in bytes. A position at the end stands for TinyXML's pointer at
// the terminating zero; kStop for the null pointer it returns when it gives up.
class nesting_scan_t {
public:
    nesting_scan_t(std::string_view text, size_t limit, size_t attributeLimit)
        : m_text(text.substr(0, text.find('\0'))), m_limit(limit), m_attributeLimit(attributeLimit) {}

    xml_nesting_t Run() {
        // A byte-order mark switches UTF-8 on before anything is read; otherwise the first top-level
        // declaration decides.
        m_utf8 = At(0) == 0xEF && At(1) == 0xBB && At(2) == 0xBF;
        bool encodingKnown = m_utf8;
        size_t p = SkipWhiteSpace(0);
        while (p != kStop && At(p) == '<') {
            const node_kind_t kind = Identify(p);
            if (kind == node_kind_t::element) {
                p = ReadElementTree(p);
            } else if (kind == node_kind_t::declaration) {
                std::string encoding;
                p = ReadDeclaration(p, &encoding, &m_result.abandonedAt);
                if (!encodingKnown) m_utf8 = IsUtf8Encoding(encoding);
                encodingKnown = true;
            } else {
                p = ReadNode(kind, p);
            }
            if (m_passed) break;
            if (p != kStop) p = SkipWhiteSpace(p);
        }
        return m_result;
    }

private:
    unsigned char At(size_t p) const { return p < m_text.size() ? static_cast<unsigned char>(m_text[p]) : 0; }

    bool StartsWith(size_t p, std::string_view tag) const {
        return p < m_text.size() && m_text.substr(p, tag.size()) == tag;
    }

    // `tag` in lower case.
    bool StartsWithIgnoringCase(size_t p, std::string_view tag) const {
        for (size_t i = 0; i < tag.size(); ++i) {
            const unsigned char c = At(p + i);
            if (c == 0 || (c < 128 ? std::tolower(c) : c) != static_cast<unsigned char>(tag[i])) return false;
        }
        return true;
    }

    // An empty encoding, "UTF-8" or "UTF8" (any letter case, anything after) means UTF-8; the
    // value ends at a zero byte that an entity put into it.
    static bool IsUtf8Encoding(const std::string& value) {
        const std::string_view text(value.c_str());
        const auto startsWith = [&](std::string_view tag) {
            if (text.size() < tag.size()) return false;
            for (size_t i = 0; i < tag.size(); ++i) {
                if (std::tolower(static_cast<unsigned char>(text[i])) != tag[i]) return false;
            }
            return true;
        };
        return text.empty() || startsWith("utf-8") || startsWith("utf8");
    }

    size_t SkipWhiteSpace(size_t p) const {
        while (p < m_text.size()) {
            // In UTF-8 mode byte-order marks and two other non-characters count as white space.
            if (m_utf8 && At(p) == 0xEF &&
                ((At(p + 1) == 0xBB && At(p + 2) == 0xBF) ||
                 (At(p + 1) == 0xBF && (At(p + 2) & 0xFE) == 0xBE))) {
                p += 3;
                continue;
            }
            if (!IsWhiteSpace(At(p))) break;
            ++p;
        }
        return p;
    }

    // One character of a text or an attribute value, appended to `value` when asked; kStop for a
    // numeric entity TinyXML cannot read. In UTF-8 mode a lead byte takes the bytes it claims,
    // whatever they are.
    size_t ReadChar(size_t p, std::string* value) const {
        const unsigned char c = At(p);
        if (m_utf8 && Utf8Step(c) > 1) {
            const size_t end = std::min(p + Utf8Step(c), m_text.size());
            if (value != nullptr) value->append(m_text.substr(p, end - p));
            return end;
        }
        if (c == '&') return ReadEntity(p, value);
        if (value != nullptr) value->push_back(static_cast<char>(c));
        return p + 1;
    }

    // A numeric entity runs from "&#" to the next ';' anywhere after it, and only the digits after
    // the last '#' (or 'x') before that ';' are checked, so it can swallow markup.
    size_t ReadEntity(size_t p, std::string* value) const {
        if (At(p + 1) == '#' && At(p + 2) != 0) {
            const bool hex = At(p + 2) == 'x';
            if (hex && At(p + 3) == 0) return kStop;
            const size_t semicolon = m_text.find(';', p + (hex ? 3 : 2));
            if (semicolon == std::string_view::npos) return kStop;
            // The value is only read outside UTF-8 mode, where it is the low byte of the number.
            uint32_t number = 0;
            uint32_t weight = 1;
            for (size_t q = semicolon - 1; At(q) != (hex ? 'x' : '#'); --q) {
                const int digit = DigitValue(At(q), hex);
                if (digit < 0) return kStop;
                number += weight * static_cast<uint32_t>(digit);
                weight *= hex ? 16 : 10;
            }
            if (value != nullptr) value->push_back(static_cast<char>(number));
            return semicolon + 1;
        }
        for (const entity_t& entity : kEntities) {
            if (StartsWith(p, entity.text)) {
                if (value != nullptr) value->push_back(entity.value);
                return p + entity.text.size();
            }
        }
        return p + 1;  // a lone '&' is dropped
    }

    // Characters up to `end` and past it; kStop when the text runs out, there or right after it.
    // `trim` is the reading of element text, where runs of white space are skipped.
    size_t ReadTextTo(size_t p, std::string_view end, bool trim, std::string* value) const {
        if (trim) p = SkipWhiteSpace(p);
        while (p != kStop && At(p) != 0 && !StartsWith(p, end)) {
            if (trim && IsWhiteSpace(At(p)))
                ++p;
            else
                p = ReadChar(p, value);
        }
        if (p == kStop || At(p) == 0) return kStop;
        p += end.size();
        return At(p) != 0 ? p : kStop;
    }

    size_t ReadName(size_t p) const {
        if (!IsNameStart(At(p))) return kStop;
        while (IsNameChar(At(p)))
            ++p;
        return p;
    }

    // name = "value", 'value' or an unquoted value up to white space, '/' or '>'. On kStop,
    // `failedAt` (when given) gets where the reading failed: the end of the text when it ran out.
    size_t ReadAttribute(size_t p, std::string* value, size_t* failedAt = nullptr) const {
        const auto fail = [&](size_t at) {
            if (failedAt != nullptr) *failedAt = std::min(at, m_text.size());
            return kStop;
        };
        p = SkipWhiteSpace(p);
        p = ReadName(p);
        if (p == kStop || At(p) == 0) return fail(p);
        p = SkipWhiteSpace(p);
        if (At(p) != '=') return fail(p);
        p = SkipWhiteSpace(p + 1);
        const unsigned char quote = At(p);
        if (quote == 0) return fail(p);
        if (quote == '"' || quote == '\'') {
            const char end[] = {static_cast<char>(quote)};
            const size_t after = ReadTextTo(p + 1, std::string_view(end, 1), false, value);
            return after == kStop ? fail(kStop) : after;
        }
        for (; At(p) != 0 && !IsWhiteSpace(At(p)) && At(p) != '/' && At(p) != '>'; ++p) {
            if (At(p) == '"' || At(p) == '\'') return fail(p);
            if (value != nullptr) value->push_back(static_cast<char>(At(p)));
        }
        return p;
    }

    node_kind_t Identify(size_t p) const {
        if (StartsWithIgnoringCase(p, "<?xml")) return node_kind_t::declaration;
        if (StartsWith(p, "<!--")) return node_kind_t::comment;
        if (StartsWith(p, "<![CDATA[")) return node_kind_t::cdata;
        if (StartsWith(p, "<!")) return node_kind_t::unknown;
        if (IsNameStart(At(p + 1))) return node_kind_t::element;
        return node_kind_t::unknown;
    }

    // A node that holds no elements.
    size_t ReadNode(node_kind_t kind, size_t p) const {
        switch (kind) {
            case node_kind_t::declaration:
                return ReadDeclaration(p, nullptr);
            case node_kind_t::comment: {
                const size_t end = m_text.find("-->", p + 4);
                return end == std::string_view::npos ? m_text.size() : end + 3;
            }
            case node_kind_t::cdata: {
                const size_t end = m_text.find("]]>", p + 9);
                if (end == std::string_view::npos || At(end + 3) == 0) return kStop;
                return end + 3;
            }
            default: {
                const size_t end = m_text.find('>', p + 1);
                return end == std::string_view::npos ? m_text.size() : end + 1;
            }
        }
    }

    // "<?xml" and what TinyXML takes for its version, encoding and standalone attributes (quoted
    // values may hold '>'), up to the next '>' outside them. The last encoding value read goes to
    // `encoding`. TinyXML gives up, without an error of its own, on one of those attributes that it
    // cannot read: where that happens before the end of the text, `gaveUpAt` (when given) gets the
    // byte.
    size_t ReadDeclaration(size_t p, std::string* encoding, size_t* gaveUpAt = nullptr) const {
        p += 5;
        size_t failedAt = kStop;
        while (p != kStop && At(p) != 0) {
            if (At(p) == '>') return p + 1;
            p = SkipWhiteSpace(p);
            if (StartsWithIgnoringCase(p, "version") || StartsWithIgnoringCase(p, "standalone")) {
                p = ReadAttribute(p, nullptr, &failedAt);
            } else if (StartsWithIgnoringCase(p, "encoding")) {
                std::string value;
                p = ReadAttribute(p, &value, &failedAt);
                if (encoding != nullptr) *encoding = value;
            } else {
                while (At(p) != 0 && At(p) != '>' && !IsWhiteSpace(At(p)))
                    ++p;
            }
        }
        if (gaveUpAt != nullptr && failedAt < m_text.size()) *gaveUpAt = failedAt;
        return kStop;
    }

    // Notes an element opened at `p` with `open` elements open, itself included; false once the
    // depth has passed the limit.
    bool Opened(size_t p, size_t open) {
        if (open > m_result.depth) {
            m_result.depth = open;
            m_result.deepestAt = p;
        }
        m_passed = open > m_limit;
        return !m_passed;
    }

    // Notes the attributes TinyXML reads of the element whose tag opens at `p`; false once they
    // pass the limit.
    bool Counted(size_t p, std::string_view name, size_t attributes) {
        if (attributes > m_result.attributes) {
            m_result.attributes = attributes;
            m_result.crowdedAt = p;
            m_result.crowdedName = name;
        }
        m_passed = attributes > m_attributeLimit;
        return !m_passed;
    }

    enum class tag_end_t { open, empty, failed };

    // The attributes of a start tag after its name up to its '>' or "/>": where the tag ends, how,
    // and in `count` the attributes TinyXML reads on its way (the one it fails on included).
    std::pair<size_t, tag_end_t> ReadAttributes(size_t p, size_t& count) const {
        for (;;) {
            p = SkipWhiteSpace(p);
            if (At(p) == 0) return {kStop, tag_end_t::failed};
            if (At(p) == '/') {
                if (At(p + 1) != '>') return {kStop, tag_end_t::failed};
                return {p + 2, tag_end_t::empty};
            }
            if (At(p) == '>') return {p + 1, tag_end_t::open};
            ++count;
            p = ReadAttribute(p, nullptr);
            if (p == kStop || At(p) == 0) return {kStop, tag_end_t::failed};
        }
    }

    // A top-level element and all it holds, read without recursion: `open` holds the names of the
    // elements whose end tags are due, innermost last.
    size_t ReadElementTree(size_t p) {
        std::vector<std::string_view> open;
        for (;;) {
            // A start tag at p. TinyXML has made the element (and recursed into it) before it
            // reads the name, so the element counts even when its name cannot be read.
            if (!Opened(p, open.size() + 1)) return kStop;
            const size_t nameStart = SkipWhiteSpace(p + 1);
            const size_t nameEnd = ReadName(nameStart);
            if (nameEnd == kStop || At(nameEnd) == 0) return kStop;
            const std::string_view name = m_text.substr(nameStart, nameEnd - nameStart);
            size_t attributes = 0;
            const auto [tagEnd, how] = ReadAttributes(nameEnd, attributes);
            if (!Counted(p, name, attributes) || how == tag_end_t::failed) return kStop;
            p = tagEnd;
            if (how == tag_end_t::open) {
                open.push_back(name);
            } else if (open.empty()) {
                return p;
            }
            // The content of the innermost open element, up to the next start tag of an element.
            for (;;) {
                p = SkipWhiteSpace(p);
                if (At(p) == 0) return kStop;
                if (At(p) != '<') {
                    // Text runs to the next '<' that its characters do not take.
                    p = ReadTextTo(p, "<", true, nullptr);
                    if (p == kStop) return kStop;
                    --p;
                    continue;
                }
                if (StartsWith(p, "</")) {
                    const std::string_view due = open.back();
                    if (!StartsWith(p + 2, due)) return kStop;
                    p = SkipWhiteSpace(p + 2 + due.size());
                    if (At(p) != '>') return kStop;
                    ++p;
                    open.pop_back();
                    if (open.empty()) return p;
                    continue;
                }
                const node_kind_t kind = Identify(p);
                if (kind == node_kind_t::element) break;
                p = ReadNode(kind, p);
                if (p == kStop) return kStop;
            }
        }
    }

    const std::string_view m_text;
    const size_t m_limit;
    const size_t m_attributeLimit;
    bool m_utf8 = false;
    bool m_passed = false;
    xml_nesting_t m_result;
};

}  // namespace

xml_nesting_t MeasureXmlNesting(std::string_view text, size_t limit, size_t attributeLimit) {
    return nesting_scan_t(text, limit, attributeLimit).Run();
}

}  // namespace xmlpp
