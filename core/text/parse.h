#pragma once

// Numbers and flags read from text.
//
// Failure texts (exc::runtime_exc_t):
//   unsigned: "Cannot convert string value to unsigned integer. Given string: [<text>]."
//   signed:   "Cannot convert string value to signed integer. Given string: [<text>]."
// A number outside the range of the result saturates at the nearer bound.

#include <concepts>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "core/format/format_argument.h"
#include "core/util/checked_cast.h"

// The leading decimal number (leading blanks and a sign accepted, the rest ignored); fails
// when no digit is read. T is int32_t, int64_t, uint32_t or uint64_t. For unsigned results a
// leading "-" negates modulo 2^64 as strtoull does, then saturates.
template <class T>
T ParseInt(std::string_view text);
template <class T>
T ParseInt(std::wstring_view text);

// strtoul / strtoull / strtol in base 10, the leading number taken; fail when no digit is read.
uint32_t StringToUInt32(std::string_view text);
uint64_t StringToUInt64(std::string_view text);
// strtol in the given base (16 reads "ff" and "0xff"); fails with the signed text.
long StringToInt(std::string_view text, int base = 10);

// Unsigned 32-bit: as StringToUInt32.
void FromString(const std::string& text, uint32_t& value);
// Signed 64-bit: fails only for an empty text; otherwise strtoll (0 when there are no digits).
void FromString(const std::string& text, int64_t& value);
// Unsigned 64-bit: as FromStringStream (0 when there are no digits).
void FromString(const std::string& text, uint64_t& value);
// ParseBool.
void FromString(const std::string& text, bool& value);

// Formatted stream extraction: leading blanks skipped, digits up to the first other character,
// "+" accepted and "-" negating modulo 2^width for unsigned types ("-1" gives 4294967295 for 32
// bits), no number gives 0, out of range gives the nearer bound. Never throws.
// T is short, int, long, long long, their unsigned forms, float or double.
template <class T>
T FromStringStream(std::string_view text) noexcept;
template <class T>
T FromStringStream(std::wstring_view text) noexcept;

// A decimal int read through a stream; 0 when nothing can be read.
int ToInt(const std::string& text) noexcept;
namespace util {
int StringToInt(const std::string& text) noexcept;
}  // namespace util

// "true" in any case gives true; "false" in any case and "0" give false; any other text, the
// empty one included, gives true.
bool ParseBool(std::string_view text) noexcept;

// Numbers read one after another with strtoll in `base` (0: decimal, "0x" hex, leading 0
// octal; blanks and signs accepted) until no number can be read.
std::vector<int64_t> ParseIntegerList(std::string_view text, int base);

// A range-tested conversion between arithmetic types: the value when the target type holds it
// (integers: exactly, as util::checked_cast; floating targets: within range), else
// exc::CRuntimeExcWithStack "Unable to cast value from [<from>] to [<to>]. Value: [<value>]"
// with the short type-information names ("m" for uint64_t, "j" for uint32_t).
template <class To, class From>
requires std::is_arithmetic_v<To> && std::is_arithmetic_v<From> &&
    (!std::same_as<To, bool>)&&(!std::same_as<From, bool>)To NumericCast(From value) {
    if constexpr (std::integral<To> && std::integral<From>) {
        return util::checked_cast<To>(value);
    } else {
        const long double v = value;
        bool fits;
        if constexpr (std::integral<To>) {
            // Floating to integer: finite, whole and within the range.
            fits = v == v && v >= static_cast<long double>(std::numeric_limits<To>::min()) &&
                   v <= static_cast<long double>(std::numeric_limits<To>::max()) &&
                   static_cast<To>(value) == v;
        } else {
            // To a floating type: within its range (NaN and infinities pass as they are).
            const long double max = std::numeric_limits<To>::max();
            fits = v != v || v == std::numeric_limits<long double>::infinity() ||
                   v == -std::numeric_limits<long double>::infinity() || (v >= -max && v <= max);
        }
        if (!fits) util::detail::ThrowCastFailure(typeid(From), typeid(To), FormatArgument(value));
        return static_cast<To>(value);
    }
}
