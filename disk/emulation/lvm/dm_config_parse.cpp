#include <boost/make_shared.hpp>
#include <cstdlib>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "disk/emulation/lvm/dm_config.h"

namespace disklib::lin::lvm::config {
namespace {

enum class EDmToken {
    Int,
    Float,
    SingleQuoted,
    DoubleQuoted,
    Equals,
    OpenSection,
    CloseSection,
    OpenArray,
    CloseArray,
    Identifier,
    Comma,
    End
};

bool IsDmSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsDmDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads the text token by token; never looks at or past a zero byte or the end.
class CDmTokenizer {
public:
    CDmTokenizer(const char* begin, const char* end) : m_begin(begin), m_end(end), m_scan(begin) {
        Next(EDmToken::CloseSection);  // a text never starts with a value
    }

    EDmToken Kind() const { return m_kind; }
    std::string Text() const { return std::string(m_start, m_scan); }
    size_t Position() const { return static_cast<size_t>(m_start - m_begin) + 1; }
    size_t Line() const { return m_line; }

    void Match(EDmToken kind) {
        if (m_kind != kind)
            throw exc::runtime_exc_t("Unexpected token at position: [%1]. Line: [%2].", Position(), m_line);
        Next(kind);
    }

private:
    bool AtEnd(const char* at) const { return at == m_end || *at == '\0'; }

    void SkipBlanksAndComments() {
        while (!AtEnd(m_scan)) {
            if (IsDmSpace(*m_scan)) {
                if (*m_scan == '\n') ++m_line;
                ++m_scan;
            } else if (*m_scan == '#') {
                while (!AtEnd(m_scan) && *m_scan != '\n')
                    ++m_scan;
            } else {
                return;
            }
        }
    }

    void Next(EDmToken previous) {
        SkipBlanksAndComments();
        m_start = m_scan;
        if (AtEnd(m_scan)) {
            m_kind = EDmToken::End;
            return;
        }
        const bool valuesAllowed =
            previous == EDmToken::Equals || previous == EDmToken::OpenArray || previous == EDmToken::Comma;
        const char first = *m_scan;
        switch (first) {
            case '"':
                m_kind = EDmToken::DoubleQuoted;
                for (++m_scan; !AtEnd(m_scan) && *m_scan != '"'; ++m_scan) {
                    if (*m_scan == '\\' && !AtEnd(m_scan + 1)) ++m_scan;
                }
                if (!AtEnd(m_scan)) ++m_scan;
                return;
            case '\'':
                m_kind = EDmToken::SingleQuoted;
                for (++m_scan; !AtEnd(m_scan) && *m_scan != '\''; ++m_scan) {
                }
                if (!AtEnd(m_scan)) ++m_scan;
                return;
            case '=':
                return Single(EDmToken::Equals);
            case '{':
                return Single(EDmToken::OpenSection);
            case '}':
                return Single(EDmToken::CloseSection);
            case '[':
                return Single(EDmToken::OpenArray);
            case ']':
                return Single(EDmToken::CloseArray);
            case ',':
                return Single(EDmToken::Comma);
            default:
                break;
        }
        if (valuesAllowed && (first == '+' || first == '-' || first == '.' || IsDmDigit(first))) {
            m_kind = first == '.' ? EDmToken::Float : EDmToken::Int;
            for (++m_scan; !AtEnd(m_scan); ++m_scan) {
                if (*m_scan == '.' && m_kind == EDmToken::Int) {
                    m_kind = EDmToken::Float;
                } else if (!IsDmDigit(*m_scan)) {
                    break;
                }
            }
            return;
        }
        m_kind = EDmToken::Identifier;
        while (!AtEnd(m_scan) && !IsDmSpace(*m_scan) && *m_scan != '#' && *m_scan != '{' && *m_scan != '=' &&
               *m_scan != '}')
            ++m_scan;
    }

    void Single(EDmToken kind) {
        m_kind = kind;
        ++m_scan;
    }

    const char* m_begin;
    const char* m_end;
    const char* m_scan;
    const char* m_start = nullptr;
    EDmToken m_kind = EDmToken::End;
    size_t m_line = 1;
};

// Decimal only: "+" accepted, "-" negates modulo 2^64, no digits give 0, too large gives the maximum.
uint64_t ParseDmInteger(const std::string& text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    uint64_t value = 0;
    for (; i < text.size() && IsDmDigit(text[i]); ++i) {
        const unsigned digit = static_cast<unsigned>(text[i] - '0');
        if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
        value = value * 10 + digit;
    }
    return negative ? 0 - value : value;
}

std::string UnescapeDmString(const std::string& content) {
    std::string text;
    for (size_t i = 0; i < content.size(); ++i) {
        if (content[i] == '\\' && i + 1 < content.size() && (content[i + 1] == '"' || content[i + 1] == '\\'))
            ++i;
        text += content[i];
    }
    return text;
}

class CDmParser {
public:
    CDmParser(const char* begin, const char* end) : m_tokens(begin, end) {}

    void ParseText(SDmConfigNode& root) {
        while (m_tokens.Kind() != EDmToken::End)
            ParseEntry(root, 0);
    }

private:
    void ParseEntry(SDmConfigNode& parent, size_t depth) {
        auto node = boost::make_shared<SDmConfigNode>();
        node->key = m_tokens.Text();
        m_tokens.Match(EDmToken::Identifier);
        if (m_tokens.Kind() == EDmToken::OpenSection) {
            if (depth + 1 > CDmConfig::kMaxNesting)
                throw exc::runtime_exc_t(
                    "Sections are nested deeper than %1 levels at position: [%2]. Line: [%3].",
                    CDmConfig::kMaxNesting, m_tokens.Position(), m_tokens.Line());
            m_tokens.Match(EDmToken::OpenSection);
            while (m_tokens.Kind() != EDmToken::CloseSection)
                ParseEntry(*node, depth + 1);
            m_tokens.Match(EDmToken::CloseSection);
        } else {
            m_tokens.Match(EDmToken::Equals);
            node->value = ParseValue();
        }
        parent.children.push_back(node);
    }

    value_ptr_t ParseValue() {
        if (m_tokens.Kind() != EDmToken::OpenArray) return ParseItem();
        m_tokens.Match(EDmToken::OpenArray);
        if (m_tokens.Kind() == EDmToken::CloseArray) {
            m_tokens.Match(EDmToken::CloseArray);
            auto empty = boost::make_shared<SDmConfigValue>();
            empty->type = SDmConfigValue::kEmptyArray;
            return empty;
        }
        value_ptr_t head;
        SDmConfigValue* tail = nullptr;
        while (m_tokens.Kind() != EDmToken::CloseArray) {
            value_ptr_t item = ParseItem();
            if (tail == nullptr) {
                head = item;
            } else {
                tail->next = item;
            }
            tail = item.get();
            if (m_tokens.Kind() == EDmToken::Comma) m_tokens.Match(EDmToken::Comma);
        }
        m_tokens.Match(EDmToken::CloseArray);
        return head;
    }

    value_ptr_t ParseItem() {
        auto value = boost::make_shared<SDmConfigValue>();
        const EDmToken kind = m_tokens.Kind();
        const std::string text = m_tokens.Text();
        switch (kind) {
            case EDmToken::Int:
                value->type = SDmConfigValue::kInt;
                value->intValue = ParseDmInteger(text);
                break;
            case EDmToken::Float:
                value->type = SDmConfigValue::kFloat;
                value->floatValue = static_cast<float>(std::strtod(text.c_str(), nullptr));
                break;
            case EDmToken::SingleQuoted:
            case EDmToken::DoubleQuoted:
                // A lone quote as the last byte of the text has no content to take.
                if (text.size() < 2) throw exc::runtime_exc_t();
                value->type = SDmConfigValue::kString;
                value->stringValue = text.substr(1, text.size() - 2);
                if (kind == EDmToken::DoubleQuoted) value->stringValue = UnescapeDmString(value->stringValue);
                break;
            default:
                throw exc::runtime_exc_t("Parse error at byte %1 (line %2): expected a value",
                                         m_tokens.Position(), m_tokens.Line());
        }
        m_tokens.Match(kind);
        return value;
    }

    CDmTokenizer m_tokens;
};

}  // namespace

CDmConfig::CDmConfig()
    : m_root(boost::make_shared<SDmConfigNode>()), m_handle(boost::make_shared<CDmConfigNode>(m_root)) {}

CDmConfig::ptr_t CDmConfig::Create() {
    return boost::make_shared<CDmConfig>();
}

CDmConfig::ptr_t CDmConfig::Parse(const char* begin, const char* end) {
    try {
        auto config = boost::make_shared<CDmConfig>();
        CDmParser(begin, end).ParseText(*config->m_root);
        return config;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to parse DM config.", e);
    }
}

CDmConfig::ptr_t CDmConfig::Parse(const cnt::byte_array_ptr& text) {
    if (!text || text->empty()) return Parse(nullptr, nullptr);
    return Parse(text->data(), text->data() + text->size());
}

CDmConfig::ptr_t CDmConfig::Parse(const SBytes& text) {
    return Parse(text.data, text.data + text.size);
}

}  // namespace disklib::lin::lvm::config
