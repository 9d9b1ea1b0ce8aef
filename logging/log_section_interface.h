#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/format/format_message.h"
#include "core/util/errno_keeper.h"
#include "logging/indent_counter.h"

namespace logging {

namespace section_detail {

// Whether the last type of a pack is an exception (the "..., e" forms of WarningFmt/ErrorFmt).
template <class... Args>
struct last_is_exception : std::false_type {};
template <class T>
struct last_is_exception<T> : std::is_base_of<std::exception, std::remove_cvref_t<T>> {};
template <class T, class U, class... Rest>
struct last_is_exception<T, U, Rest...> : last_is_exception<U, Rest...> {};

template <class Tuple, std::size_t... I>
std::string FormatLeading(const std::string& format, const Tuple& args, std::index_sequence<I...>) {
    return FormatMessage(format, std::get<I>(args)...);
}

}  // namespace section_detail

// The interface through which all code writes to the log. Information and message lines follow
// the calling thread's indent; warnings and errors start at indent 0. No write throws, and every
// write keeps errno, so a caller may log a failure and then read errno.
//
// Implementations hold no lock of their own and may be used by any threads at once.
class ILogSection {
public:
    virtual ~ILogSection() = default;

    virtual void Message(const std::string& text) const = 0;
    virtual void Message(int indent, const std::string& text) const = 0;
    virtual void Info(const std::string& text) const = 0;
    virtual void Info(int indent, const std::string& text) const = 0;
    virtual void Debug(const std::string& text) const = 0;
    virtual void Debug(int indent, const std::string& text) const = 0;
    virtual void Warning(const std::string& text) const = 0;
    // what() as a warning; an exception without a text writes an error instead.
    virtual void Warning(const std::exception& e) const = 0;
    // The text, "\n" and what().
    virtual void Warning(const std::string& text, const std::exception& e) const = 0;
    virtual void Error(const std::string& text) const = 0;
    // The text, "\n", what() and the line naming the thread that made the exception.
    virtual void Error(const std::string& text, const std::exception& e) const = 0;
    virtual void Error(const std::exception& e) const = 0;
    virtual bool IsSensitiveHidden() const = 0;
    // "****" while the log masks sensitive values, else the text.
    virtual std::string HideSensitive(const std::string& text) const = 0;
    virtual bool IsClosed() const = 0;
    virtual const indent_counter_t& GetIndentCounter() const = 0;

    // FormatMessage of the format and arguments, then Warning; with an exception as the last
    // argument, Warning(text, exception).
    template <class... Args>
    void WarningFmt(const std::string& format, const Args&... args) const {
        util::errno_keeper_t keepErrno;
        if constexpr (section_detail::last_is_exception<Args...>::value) {
            const auto refs = std::forward_as_tuple(args...);
            Warning(Leading(format, refs), std::get<sizeof...(Args) - 1>(refs));
        } else {
            Warning(FormatMessage(format, args...));
        }
    }

    // FormatMessage of the format and arguments, then Error; with an exception as the last
    // argument, Error(text, exception).
    template <class... Args>
    void ErrorFmt(const std::string& format, const Args&... args) const {
        util::errno_keeper_t keepErrno;
        if constexpr (section_detail::last_is_exception<Args...>::value) {
            const auto refs = std::forward_as_tuple(args...);
            Error(Leading(format, refs), std::get<sizeof...(Args) - 1>(refs));
        } else {
            Error(FormatMessage(format, args...));
        }
    }

private:
    template <class... Args>
    static std::string Leading(const std::string& format, const std::tuple<const Args&...>& refs) {
        return section_detail::FormatLeading(format, refs, std::make_index_sequence<sizeof...(Args) - 1>{});
    }
};

}  // namespace logging
