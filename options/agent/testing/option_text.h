#pragma once

#include <boost/optional.hpp>
#include <cstdint>
#include <sstream>
#include <string>
#include <type_traits>

// Option values as comparable texts: numbers in decimal, booleans as true/false, unset optionals
// as "unset", empty collections as "empty", other collections as their items each followed by a
// blank.
namespace agenttest {

inline std::string Show(bool v) {
    return v ? "true" : "false";
}
inline std::string Show(const std::string& v) {
    return v;
}
template <class T>
requires std::is_integral_v<T> || std::is_enum_v<T> std::string Show(T v) {
    return std::to_string(static_cast<std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>>(v));
}
template <class T>
std::string Show(const boost::optional<T>& v) {
    return v ? Show(*v) : "unset";
}
template <class C>
requires requires(C c) {
    c.begin();
}
std::string Show(const C& items) {
    if (items.empty()) return "empty";
    std::ostringstream out;
    for (const auto& item : items)
        out << item << ' ';
    return out.str();
}

}  // namespace agenttest
