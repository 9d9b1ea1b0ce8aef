#include "core/text/number_text.h"

#include <charconv>
#include <cstdio>

namespace number_text_detail {

std::string SignedDecimal(int64_t value) {
    char buffer[24];
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

std::string UnsignedDecimal(uint64_t value) {
    char buffer[24];
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

}  // namespace number_text_detail

std::string ToString(double value, int decimals) {
    if (decimals < 0) decimals = 0;
    const int size = std::snprintf(nullptr, 0, "%.*f", decimals, value);
    std::string text(static_cast<size_t>(size), '\0');
    std::snprintf(text.data(), text.size() + 1, "%.*f", decimals, value);
    return text;
}

std::string ToStringPrecise(int decimals, double value) {
    return ToString(value, decimals);
}

std::string BoolToString(bool value) {
    return value ? "true" : "false";
}

std::string ToGroupedString(uint64_t value) {
    const std::string digits = number_text_detail::UnsignedDecimal(value);
    std::string grouped;
    grouped.reserve(digits.size() + digits.size() / 3);
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

std::string ToOctalString(uint32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%o", value);
    return buffer;
}

std::string ToHexString(uint32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08x", value);
    return buffer;
}

std::string ToHexString(uint64_t value) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "0x%016llx", static_cast<unsigned long long>(value));
    return buffer;
}

std::string BytesToHexText(size_t size, const char* data) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    if (size == 0 || !data) return text;
    text.reserve(size * 3 - 1);
    for (size_t i = 0; i < size; ++i) {
        if (i > 0) text += ' ';
        const auto byte = static_cast<unsigned char>(data[i]);
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

namespace {
template <class CharT>
bool AllHex(std::basic_string_view<CharT> text) {
    if (text.empty()) return false;
    for (CharT c : text) {
        const bool hex = (c >= CharT('0') && c <= CharT('9')) || (c >= CharT('a') && c <= CharT('f')) ||
                         (c >= CharT('A') && c <= CharT('F'));
        if (!hex) return false;
    }
    return true;
}
}  // namespace

bool IsHexDigits(std::wstring_view text) {
    return AllHex(text);
}
bool IsHexDigits(std::string_view text) {
    return AllHex(text);
}
