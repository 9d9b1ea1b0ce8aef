#pragma once

#include <string_view>

namespace util {

// Whether `name` matches a wildcard pattern given in two case forms of equal length: "*" matches
// any run of characters, "/" and "\" and the empty run included; "?" matches exactly one
// character; any other pattern character matches a name character equal to its lower or its
// upper form. The name is not case-converted. The whole name must match.
//
// Greedy with one resume point: a mismatch after a "*" retries from that "*" one name character
// further on, so a pattern of m characters costs at most about m times the name's length.
bool WildcardMatch(std::wstring_view lower, std::wstring_view upper, std::wstring_view name);

}  // namespace util
