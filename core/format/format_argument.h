#pragma once

// How a value becomes the text of a message argument.
//
// FormatMessage turns each argument into text by calling FormatArgument(value) unqualified, so
// a type of a higher layer gets its text by declaring
//     std::string FormatArgument(const its_type&);
// in the type's own namespace (found by argument-dependent lookup). A type without such an
// overload but with an output-stream operator is printed through the stream; any other type
// does not compile. The overloads below cover the standard types.

#include <boost/optional/optional.hpp>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>

#include "core/format/duration_text.h"

namespace format_detail {

template <class T>
concept character_type = std::same_as < std::remove_cv_t<T>,
char > || std::same_as<std::remove_cv_t<T>, wchar_t> || std::same_as<std::remove_cv_t<T>, char8_t> ||
    std::same_as<std::remove_cv_t<T>, char16_t> || std::same_as<std::remove_cv_t<T>, char32_t>;

template <class T>
concept number_type = std::integral<T> && !character_type<T> && !std::same_as<T, bool>;

std::string SignedText(int64_t value);
std::string UnsignedText(uint64_t value);
std::string FloatingText(long double value);
std::string PointerText(const void* value);

}  // namespace format_detail

// Texts as they are; wide texts converted to UTF-8 (a wide text that is not valid Unicode fails,
// and the formatter then shows the failure in place of the argument).
std::string FormatArgument(const std::string& value);
std::string FormatArgument(std::string_view value);
std::string FormatArgument(const char* value);  // a null pointer gives "<null>"
std::string FormatArgument(const std::wstring& value);
std::string FormatArgument(std::wstring_view value);
std::string FormatArgument(const wchar_t* value);  // a null pointer gives "<null>"

// Plain and wide characters as the character; 8-bit integers (int8_t, uint8_t) as numbers.
std::string FormatArgument(char value);
std::string FormatArgument(wchar_t value);

// "true" / "false".
template <std::same_as<bool> T>
std::string FormatArgument(T value) {
    return value ? "true" : "false";
}

// Integers in decimal, "-" when negative.
template <format_detail::number_type T>
std::string FormatArgument(T value) {
    if constexpr (std::is_signed_v<T>)
        return format_detail::SignedText(value);
    else
        return format_detail::UnsignedText(value);
}

// Enumerations as the decimal value of their underlying type.
template <class T>
requires std::is_enum_v<T> std::string FormatArgument(T value) {
    using underlying_t = std::underlying_type_t<T>;
    if constexpr (std::is_signed_v<underlying_t>)
        return format_detail::SignedText(static_cast<int64_t>(value));
    else
        return format_detail::UnsignedText(static_cast<uint64_t>(value));
}

template <std::floating_point T>
std::string FormatArgument(T value) {
    return format_detail::FloatingText(value);
}

// Pointers (other than character pointers) as an output stream prints them.
template <class T>
requires(!format_detail::character_type<T>) std::string FormatArgument(T* value) {
    return format_detail::PointerText(static_cast<const void*>(value));
}

// A type given as an argument (typeid(T)): its demangled name.
std::string FormatArgument(const std::type_info& type);

// An elapsed time: see FormatDuration.
template <class Rep, class Period>
std::string FormatArgument(const std::chrono::duration<Rep, Period>& value) {
    return FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(value).count());
}

namespace format_detail {
template <class T>
std::string ToArgumentText(const T& value);
}  // namespace format_detail

// An empty optional value gives "undefined", a present one the text of its value.
template <class T>
std::string FormatArgument(const boost::optional<T>& value) {
    return value ? format_detail::ToArgumentText(*value) : std::string("undefined");
}

namespace format_detail {

template <class T>
concept has_format_argument = requires(const T& value) {
    { FormatArgument(value) } -> std::convertible_to<std::string>;
};

template <class T>
concept streamable = requires(std::ostream& stream, const T& value) {
    stream << value;
};

std::string StreamedText(const void* value, void (*write)(std::ostream&, const void*));

// The text of one argument: its FormatArgument, else its stream output.
template <class T>
std::string ToArgumentText(const T& value) {
    if constexpr (has_format_argument<T>) {
        return FormatArgument(value);
    } else {
        static_assert(streamable<T>,
                      "no FormatArgument for this type: declare one in the namespace of the type");
        return StreamedText(&value,
                            [](std::ostream& stream, const void* p) { stream << *static_cast<const T*>(p); });
    }
}

}  // namespace format_detail
