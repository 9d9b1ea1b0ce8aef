/*
 * Turns text into integers and flags along two paths. The strict one runs strtoll or strtoull in
 * ReadLeading, throws when no digit was read and clamps the number to the result type. The lenient
 * one extracts through an istringstream and gives zero where nothing can be read. The FromString
 * overloads take different paths by result type, so the same bad text may throw for one type and
 * give 0 for another.
 */
#include "core/text/parse.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "core/exc/runtime_exc.h"
#include "core/text/encoding.h"
#include "core/text/no_case.h"
#include "core/util/errno_keeper.h"

namespace {

constexpr const char* kUnsignedFailure =
    "Cannot convert string value to unsigned integer. Given string: [%1].";
constexpr const char* kSignedFailure = "Cannot convert string value to signed integer. Given string: [%1].";

// strtoll / strtoull over a NUL-terminated copy; false when no digit was read.
template <class Wide>
bool ReadLeading(std::string_view text, int base, Wide& value) {
    util::errno_keeper_t keepErrno;
    // A view may sit inside a larger buffer, and without a NUL after it strtoll would read on into
    // whatever digits follow.
    const std::string copy(text);
    char* end = nullptr;
    errno = 0;
    if constexpr (std::is_signed_v<Wide>)
        value = std::strtoll(copy.c_str(), &end, base);
    else
        value = std::strtoull(copy.c_str(), &end, base);
    // The end pointer stays at the start when nothing was converted, so "abc" and "" give false
    // while "12x" gives true.
    return end != copy.c_str();
}

// strtoll has already clamped to the range of long long, so this second clamp matters for narrower
// types: "4294967297" becomes 2147483647 for int32_t, where a bare cast would leave 1.
template <class T>
T Saturate(long long value) {
    if (value < std::numeric_limits<T>::min()) return std::numeric_limits<T>::min();
    if (value > std::numeric_limits<T>::max()) return std::numeric_limits<T>::max();
    return static_cast<T>(value);
}

template <class T>
T SaturateUnsigned(unsigned long long value) {
    return value > std::numeric_limits<T>::max() ? std::numeric_limits<T>::max() : static_cast<T>(value);
}

}  // namespace

template <class T>
T ParseInt(std::string_view text) {
    if constexpr (std::is_signed_v<T>) {
        long long value = 0;
        if (!ReadLeading(text, 10, value)) throw exc::runtime_exc_t(kSignedFailure, text);
        return Saturate<T>(value);
    } else {
        unsigned long long value = 0;
        if (!ReadLeading(text, 10, value)) throw exc::runtime_exc_t(kUnsignedFailure, text);
        return SaturateUnsigned<T>(value);
    }
}

template <class T>
T ParseInt(std::wstring_view text) {
    // The converted string is a temporary that lives until the call returns, so the view taken of
    // it stays valid throughout the parse.
    return ParseInt<T>(WideToUtf8(text));
}

// The template bodies are visible only in this source file, so a result type missing from this
// list compiles against the header but fails to link.
template int32_t ParseInt<int32_t>(std::string_view);
template int64_t ParseInt<int64_t>(std::string_view);
template uint32_t ParseInt<uint32_t>(std::string_view);
template uint64_t ParseInt<uint64_t>(std::string_view);
template int32_t ParseInt<int32_t>(std::wstring_view);
template int64_t ParseInt<int64_t>(std::wstring_view);
template uint32_t ParseInt<uint32_t>(std::wstring_view);
template uint64_t ParseInt<uint64_t>(std::wstring_view);

uint32_t StringToUInt32(std::string_view text) {
    return ParseInt<uint32_t>(text);
}
uint64_t StringToUInt64(std::string_view text) {
    return ParseInt<uint64_t>(text);
}

long StringToInt(std::string_view text, int base) {
    long long value = 0;
    if (!ReadLeading(text, base, value)) throw exc::runtime_exc_t(kSignedFailure, text);
    // This changes the number only on platforms where long is narrower than long long.
    return Saturate<long>(value);
}

void FromString(const std::string& text, uint32_t& value) {
    value = ParseInt<uint32_t>(text);
}

void FromString(const std::string& text, int64_t& value) {
    // Only a text of length zero throws here; one made of blanks goes on to strtoll and gives 0.
    if (text.empty()) throw exc::runtime_exc_t(kSignedFailure, text);
    long long read = 0;
    value = ReadLeading(text, 10, read) ? read : 0;
}

void FromString(const std::string& text, uint64_t& value) {
    value = FromStringStream<uint64_t>(text);
}

void FromString(const std::string& text, bool& value) {
    value = ParseBool(text);
}

template <class T>
T FromStringStream(std::string_view text) noexcept {
    try {
        std::istringstream stream{std::string(text)};
        // For an empty or blank text the extraction stops before it writes to value, so this zero
        // is what the caller gets.
        T value{};
        stream >> value;
        return value;
    } catch (...) {
        return T{};
    }
}

template <class T>
T FromStringStream(std::wstring_view text) noexcept {
    // The conversion runs outside the narrow form's try block, and an exception leaving a noexcept
    // function would end the process.
    return FromStringStream<T>(WideToUtf8NoThrow(text));
}

#define ZU_FROM_STRING_STREAM(T)                               \
    template T FromStringStream<T>(std::string_view) noexcept; \
    template T FromStringStream<T>(std::wstring_view) noexcept;
ZU_FROM_STRING_STREAM(short)
ZU_FROM_STRING_STREAM(unsigned short)
ZU_FROM_STRING_STREAM(int)
ZU_FROM_STRING_STREAM(unsigned int)
ZU_FROM_STRING_STREAM(long)
ZU_FROM_STRING_STREAM(unsigned long)
ZU_FROM_STRING_STREAM(long long)
ZU_FROM_STRING_STREAM(unsigned long long)
ZU_FROM_STRING_STREAM(float)
ZU_FROM_STRING_STREAM(double)
#undef ZU_FROM_STRING_STREAM

int ToInt(const std::string& text) noexcept {
    return FromStringStream<int>(text);
}

namespace util {
int StringToInt(const std::string& text) noexcept {
    return FromStringStream<int>(text);
}
}  // namespace util

bool ParseBool(std::string_view text) noexcept {
    if (text == "0") return false;
    // The length test turns the prefix comparison into a whole match, so "falsey" with its six
    // characters counts as true.
    return !(text.size() == 5 && StartsWithNoCase(text, "false"));
}

std::vector<int64_t> ParseIntegerList(std::string_view text, int base) {
    util::errno_keeper_t keepErrno;
    std::vector<int64_t> numbers;
    const std::string copy(text);
    const char* position = copy.c_str();
    while (*position) {
        char* end = nullptr;
        const long long value = std::strtoll(position, &end, base);
        // Without this break a letter or trailing blanks would leave position where it is and the
        // loop would never end.
        if (end == position) break;
        numbers.push_back(value);
        position = end;
    }
    return numbers;
}
