/*
 * Decodes an escaped log name in one pass from left to right. Ordinary characters are copied,
 * while an underscore leads either to a one-letter lookup or to a four-digit hexadecimal code. A
 * malformed sequence throws, so the caller never receives a partly decoded name.
 */
#include "core/codec/log_name.h"

#include "core/exc/runtime_exc.h"
#include "core/text/encoding.h"
#include "core/text/number_text.h"

namespace {

// Zero means "no such code", which works because no listed letter maps to it. Letters are
// case-sensitive: 'A' gives a comma, 'a' is refused.
char UnescapedChar(char code) {
    switch (code) {
        case 'A':
            return ',';
        case 'B':
            return '-';
        case 'C':
            return '+';
        case 'D':
            return '@';
        case 'E':
            return '&';
        case 'F':
            return '{';
        case 'G':
            return '}';
        case 'H':
            return '\'';
        case 'I':
            return '"';
        case '_':
            return '_';
        default:
            return '\0';
    }
}

}  // namespace

std::string UnpackLogName(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '_') {
            result += text[i];
            continue;
        }
        // Steps onto the code character. In "abc_" the index becomes 4, the size, so there is
        // nothing to read.
        if (++i == text.size())
            throw exc::runtime_exc_t(
                std::string("Failed to unpack log name string: Unexpected end of sequence"));
        const char code = text[i];
        if (code == 'X') {
            // The index stands on the 'X', inside the text, so the subtraction cannot wrap. For
            // "_X00" it gives 4 - 1 - 1 = 2.
            if (text.size() - i - 1 < 4)
                throw exc::runtime_exc_t(
                    std::string("Failed to unpack log char value: Unexpected end of sequence"));
            const std::string_view digits = text.substr(i + 1, 4);
            // Must precede std::stoul, which would accept leading spaces or a sign and stop
            // quietly at the first bad digit.
            if (!IsHexDigits(digits))
                throw exc::runtime_exc_t("Failed to unpack log char value: Incorrect sequence: [%1].",
                                         digits);
            const auto value = static_cast<wchar_t>(std::stoul(std::string(digits), nullptr, 16));
            const std::string encoded = WideToUtf8NoThrow(std::wstring_view(&value, 1));
            // Each sequence is converted alone, so a surrogate such as D800 is refused even when
            // its other half follows.
            if (value == 0 || encoded.empty())
                throw exc::runtime_exc_t("Failed to unpack log char value: Incorrect sequence: [%1].",
                                         digits);
            result += encoded;
            // Skips the digits; the loop's own increment then leaves the last one. For "_X0041"
            // the index goes from 1 to 5, then 6.
            i += 4;
            continue;
        }
        const char plain = UnescapedChar(code);
        if (plain == '\0')
            throw exc::runtime_exc_t("Failed to unpack log name string: Incorrect sequence: [%1].", code);
        result += plain;
    }
    return result;
}
