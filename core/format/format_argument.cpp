/*
 * Holds the conversions that need no template. The header's templates sort a value by its kind and
 * pass it to the helpers here, while the plain overloads serve texts, characters and type names.
 */
#include "core/format/format_argument.h"

#include <boost/core/demangle.hpp>
#include <charconv>
#include <sstream>

#include "core/text/encoding.h"
#include "core/util/safe_string.h"

namespace format_detail {

std::string SignedText(int64_t value) {
    // The longest value, "-9223372036854775808", has 20 characters, so to_chars cannot run out of
    // room. It writes no closing zero, which is why the string is built from two pointers.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string UnsignedText(uint64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string FloatingText(long double value) {
    std::ostringstream stream;
    // A new stream prints six significant digits: 2.0 gives "2" and 1234567.0 gives "1.23457e+06".
    stream << value;
    return stream.str();
}

std::string PointerText(const void* value) {
    std::ostringstream stream;
    stream << value;
    return stream.str();
}

// The type of the object is lost in the void pointer, so `write` must cast it back to exactly the
// type that `value` points to.
std::string StreamedText(const void* value, void (*write)(std::ostream&, const void*)) {
    std::ostringstream stream;
    write(stream, value);
    return stream.str();
}

}  // namespace format_detail

std::string FormatArgument(const std::string& value) {
    return value;
}
std::string FormatArgument(std::string_view value) {
    return std::string(value);
}
std::string FormatArgument(const char* value) {
    return SafeString(value);
}
std::string FormatArgument(const std::wstring& value) {
    return WideToUtf8(value);
}
std::string FormatArgument(std::wstring_view value) {
    return WideToUtf8(value);
}
std::string FormatArgument(const wchar_t* value) {
    // The null test must come first, because making a wstring_view from a null pointer is
    // undefined.
    return value ? WideToUtf8(std::wstring_view(value)) : std::string("<null>");
}
std::string FormatArgument(char value) {
    return std::string(1, value);
}
std::string FormatArgument(wchar_t value) {
    return WideToUtf8(std::wstring_view(&value, 1));
}
std::string FormatArgument(const std::type_info& type) {
    return boost::core::demangle(type.name());
}
