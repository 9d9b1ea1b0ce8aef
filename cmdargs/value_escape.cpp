#include "cmdargs/value_escape.h"

#include "core/exc/runtime_exc.h"
#include "core/text/encoding.h"

namespace pqx {

namespace {

// Fault points of the unescapes; peers and logs know them by number, so the numbers stay.
enum EFaultPoint {
    ETildeAtEnd = 1,
    EControlAtEnd = 2,
    EControlOneDigit = 3,
    EControlTooLarge = 4,
    EUnknownEscape = 5,
    ELegacyTildeAtEnd = 6,
    EControlNotDigit = 7,
};

[[noreturn]] void ThrowBadSequence(int point) {
    throw exc::runtime_exc_t("Failed to parse value (at point: " + std::to_string(point) + "): bad sequence");
}

// The escapes both algorithms share: {byte, the code written after the tilde}.
struct SEscape {
    char byte;
    char code;
};
constexpr SEscape kSharedEscapes[] = {{'~', '~'}, {'"', '='}, {'\'', '-'}, {'\r', 'r'}, {'\n', 'n'}};

// The byte of a shared escape code, or -1.
int SharedEscapeByte(char code) {
    for (const auto& escape : kSharedEscapes) {
        if (escape.code == code) return static_cast<unsigned char>(escape.byte);
    }
    return -1;
}

// The shared escape code of a byte, or 0.
char SharedEscapeCode(char byte) {
    for (const auto& escape : kSharedEscapes) {
        if (escape.byte == byte) return escape.code;
    }
    return 0;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Both unescapes in one scan: the older one knows only the shared escapes and has its own texts
// for a text ending in a tilde and for any other escape.
std::string Unescape(const std::string& text, bool legacy) {
    std::string out;
    out.reserve(text.size());
    const size_t size = text.size();
    for (size_t i = 0; i < size; ++i) {
        if (text[i] != '~') {
            out += text[i];
            continue;
        }
        if (++i == size) ThrowBadSequence(legacy ? ELegacyTildeAtEnd : ETildeAtEnd);
        const char code = text[i];
        const int shared = SharedEscapeByte(code);
        if (shared >= 0) {
            out += static_cast<char>(shared);
        } else if (legacy) {
            throw exc::runtime_exc_t("Failed to parse PQX argument value.");
        } else if (code == 't') {
            out += '\t';
        } else if (code == 'c') {
            if (++i == size) ThrowBadSequence(EControlAtEnd);
            if (!IsDigit(text[i])) ThrowBadSequence(EControlNotDigit);
            const int high = text[i] - '0';
            if (++i == size) ThrowBadSequence(EControlOneDigit);
            if (!IsDigit(text[i])) ThrowBadSequence(EControlNotDigit);
            const int value = high * 10 + (text[i] - '0');
            if (value > 31) ThrowBadSequence(EControlTooLarge);
            out += static_cast<char>(value);
        } else {
            ThrowBadSequence(EUnknownEscape);
        }
    }
    return out;
}

}  // namespace

std::string SerialValueEscape95U3A(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const char code = SharedEscapeCode(c);
        if (code != 0) {
            out += '~';
            out += code;
        } else {
            out += c;
        }
    }
    return out;
}

std::string SerialValueEscape95U4(const std::string& text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const char code = c == '\t' ? 't' : SharedEscapeCode(c);
        if (code != 0) {
            out += '~';
            out += code;
        } else if (byte < 0x20) {
            out += "~c";
            out += static_cast<char>('0' + byte / 10);
            out += static_cast<char>('0' + byte % 10);
        } else {
            out += c;
        }
    }
    return out;
}

std::string UnserialValueEscape95U4(const std::string& text) {
    return Unescape(text, false);
}

std::string UnserialValueEscape95U3A(const std::string& text) {
    return Unescape(text, true);
}

std::wstring SerialValueEscape95U3A(const std::wstring& text) {
    return Utf8ToWide(SerialValueEscape95U3A(WideToUtf8(text)));
}

std::wstring UnserialValueEscape95U3A(const std::wstring& text) {
    return Utf8ToWide(UnserialValueEscape95U3A(WideToUtf8(text)));
}

std::wstring SerialValueEscape95U4(const std::wstring& text) {
    return Utf8ToWide(SerialValueEscape95U4(WideToUtf8(text)));
}

std::wstring UnserialValueEscape95U4(const std::wstring& text) {
    return Utf8ToWide(UnserialValueEscape95U4(WideToUtf8(text)));
}

}  // namespace pqx
