#pragma once

#include <cstddef>
#include <string>

namespace xmlpp::xmltest {

// The piece `count` times over: deep and long texts for the readers' limits.
inline std::string RepeatText(const std::string& piece, size_t count) {
    std::string text;
    text.reserve(piece.size() * count);
    for (size_t i = 0; i < count; ++i)
        text += piece;
    return text;
}

}  // namespace xmlpp::xmltest
