#pragma once

// Numbers and flags as text.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace number_text_detail {
std::string SignedDecimal(int64_t value);
std::string UnsignedDecimal(uint64_t value);
}  // namespace number_text_detail

// Integers in decimal ("-" when negative, 8-bit integers as numbers, no grouping); bool gives
// "1" or "0".
template <std::integral T>
std::string ToString(T value) {
    if constexpr (std::same_as<T, bool>)
        return value ? "1" : "0";
    else if constexpr (std::is_signed_v<T>)
        return number_text_detail::SignedDecimal(value);
    else
        return number_text_detail::UnsignedDecimal(value);
}

// The same digits as a wide text.
template <std::integral T>
std::wstring ToWideString(T value) {
    const std::string narrow = ToString(value);
    return std::wstring(narrow.begin(), narrow.end());
}

// Fixed notation with `decimals` digits after the point.
std::string ToString(double value, int decimals);
std::string ToStringPrecise(int decimals, double value);

// "true" / "false". BoolToText is the same function under its other name.
std::string BoolToString(bool value);
inline std::string BoolToText(bool value) {
    return BoolToString(value);
}

// Decimal digits with "," between groups of three: 1048577 gives "1,048,577", 0 gives "0".
std::string ToGroupedString(uint64_t value);

// "0x" and 8 (32-bit) or 16 (64-bit) zero-filled lower-case hexadecimal digits.
std::string ToHexString(uint32_t value);
std::string ToHexString(uint64_t value);
inline std::string ToHexString(unsigned long long value) {
    return ToHexString(static_cast<uint64_t>(value));
}

// Octal digits without a prefix or leading zeros, as file modes are written: 0644 gives "644".
std::string ToOctalString(uint32_t value);

// Each byte as two lower-case hexadecimal digits, bytes separated by one blank.
std::string BytesToHexText(size_t size, const char* data);

// True for a non-empty text made only of 0-9, A-F and a-f.
bool IsHexDigits(std::wstring_view text);
bool IsHexDigits(std::string_view text);
