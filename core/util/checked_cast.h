#pragma once

#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace util {
namespace detail {

// Throws exc::CRuntimeExcWithStack "Unable to cast value from [%1] to [%2]. Value: [%3]" with the
// type-information names of both types and the value in decimal; errno is kept.
[[noreturn]] void ThrowCastFailure(const std::type_info& from, const std::type_info& to,
                                   const std::string& value);

template <class T>
std::string DecimalText(T value) {
    if constexpr (std::is_signed_v<T>)
        return std::to_string(static_cast<long long>(value));
    else
        return std::to_string(static_cast<unsigned long long>(value));
}

}  // namespace detail

// Converts an integer to another integer type, failing loudly when the value does not fit
// (a negative value never fits an unsigned type).
template <class To, class From>
To checked_cast(From value) {
    static_assert(std::is_integral_v<To> && std::is_integral_v<From>, "checked_cast converts integers only");
    if (!std::in_range<To>(value))
        detail::ThrowCastFailure(typeid(From), typeid(To), detail::DecimalText(value));
    return static_cast<To>(value);
}

}  // namespace util
