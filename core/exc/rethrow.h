#pragma once

// Adding context to a failure on its way up. Called inside a handler of the failure:
//
//     catch (const std::exception& e) {
//         exc::RethrowWithTrace("CQueue: Failed to open [%1].", path, e);
//     }
//
// When the failure is one of ours (exc::exc_base_t), the text is added to that very object and
// the object is rethrown, so its type, code and earlier parts stay. Any other std::exception is
// replaced by an exc::runtime_exc_t whose first part is its what() text (with the code of a
// std::system_error), the text added to it. The formatting forms take a format and its
// arguments before the exception (see FormatMessage). errno is kept. Never return.

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/format/format_message.h"
#include "core/util/errno_keeper.h"

namespace exc {

// Adds the text as a trace part (shown with "--tr:", left out of user texts).
[[noreturn]] void RethrowWithTrace(const std::string& text, const std::exception& current);
// Adds the text as a plain message part.
[[noreturn]] void RethrowWithMessage(const std::string& text, const std::exception& current);

namespace detail {

[[noreturn]] void RethrowWithPart(const std::string& text, bool isTrace, const std::exception& current);

// Formats all arguments but the last, which is the exception being handled.
template <class... Args>
[[noreturn]] void RethrowFormatted(bool isTrace, std::string_view format, const Args&... args) {
    util::errno_keeper_t keepErrno;
    const auto all = std::forward_as_tuple(args...);
    constexpr size_t kCount = sizeof...(Args) - 1;
    const std::exception& current = std::get<kCount>(all);
    std::string text = [&]<size_t... I>(std::index_sequence<I...>) {
        return FormatMessage(format, std::get<I>(all)...);
    }
    (std::make_index_sequence<kCount>{});
    RethrowWithPart(text, isTrace, current);
}

}  // namespace detail

template <class... Args>
requires(sizeof...(Args) >= 2)
    [[noreturn]] void RethrowWithTrace(std::string_view format, const Args&... argsThenException) {
    detail::RethrowFormatted(true, format, argsThenException...);
}

template <class... Args>
requires(sizeof...(Args) >= 2)
    [[noreturn]] void RethrowWithMessage(std::string_view format, const Args&... argsThenException) {
    detail::RethrowFormatted(false, format, argsThenException...);
}

}  // namespace exc
