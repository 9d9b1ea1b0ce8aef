#pragma once

#include <charconv>
#include <cstdint>
#include <string>

namespace logging::format {

// Appends value in decimal, right-aligned in at least `width` characters filled with `fill`,
// as a stream with setw/setfill would, but without a stream per field.
inline void AppendNumber(std::string& out, std::uint64_t value, int width, char fill) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof(digits), value);
    const auto length = static_cast<int>(result.ptr - digits);
    if (width > length) out.append(static_cast<std::size_t>(width - length), fill);
    out.append(digits, result.ptr);
}

}  // namespace logging::format
