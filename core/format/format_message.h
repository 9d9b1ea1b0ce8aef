#pragma once

// The message formatter used for every log line and exception text.
//
// FormatMessage(format, arguments...) fills "%N" (argument N, from 1; may repeat, any order)
// and "{}" (the next argument in order) with the arguments' texts (see format_argument.h); any
// other brace or percent text stays as written. It never throws (short of memory) and keeps
// errno:
//  - an argument whose conversion fails shows as "[Cannot format argument. Exception: <what>]";
//  - arguments that no placeholder used are appended after a "." as
//    " Skipped arguments: [<text>];[<text>];";
//  - a placeholder without an argument is a format error: the result is the format as written,
//    ". Message format error: [<description>]" and every argument as skipped.
// Called without arguments it returns the format unchanged.

#include <array>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/format/format_argument.h"
#include "core/util/errno_keeper.h"

namespace format_detail {

std::string CannotFormatText(const char* reason);

template <class T>
std::string SafeArgumentText(const T& value) {
    try {
        return ToArgumentText(value);
    } catch (const std::exception& e) {
        return CannotFormatText(e.what());
    } catch (...) {
        return CannotFormatText("unknown exception");
    }
}

std::string FormatTexts(std::string_view format, std::span<const std::string> texts);

}  // namespace format_detail

template <class... Args>
std::string FormatMessage(std::string_view format, const Args&... args) {
    util::errno_keeper_t keepErrno;
    if constexpr (sizeof...(Args) == 0) {
        return std::string(format);
    } else {
        try {
            const std::array<std::string, sizeof...(Args)> texts{format_detail::SafeArgumentText(args)...};
            return format_detail::FormatTexts(format, texts);
        } catch (...) {
            return std::string(format);
        }
    }
}

// Fills only "%N" placeholders (N from 1) with the given texts; a "%" without digits and a
// number below 1 or above the count stay as written. No notes are added. Never throws (short
// of memory).
std::string FormatPlaceholders(std::string_view format, std::initializer_list<std::string_view> args);
std::string FormatPlaceholders(std::string_view format, std::span<const std::string_view> args);
std::string FormatPlaceholders(std::string_view format, std::span<const std::string> args);

// The wide form: "%N" and "{}" filled with wide texts; a placeholder without a text stays as
// written. No notes are added.
std::wstring FormatMessageW(std::wstring_view format, std::initializer_list<std::wstring_view> args);
std::wstring FormatMessageW(std::wstring_view format, std::span<const std::wstring> args);

template <class... Args>
requires(sizeof...(Args) > 0 && (std::convertible_to<const Args&, std::wstring_view> && ...)) std::wstring
    FormatMessageW(std::wstring_view format, const Args&... args) {
    return FormatMessageW(format, {std::wstring_view(args)...});
}
