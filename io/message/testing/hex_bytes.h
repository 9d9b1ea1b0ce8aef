#pragma once

#include <algorithm>
#include <string>

#include "core/text/number_text.h"
#include "core/util/hex_text.h"

namespace msgtest {

// Bytes as the blank-separated lower-case hex text that message fixtures are written in.
inline std::string Hex(const std::string& bytes) {
    return BytesToHexText(bytes.size(), bytes.data());
}

// The bytes of such a text.
inline std::string Bytes(std::string hex) {
    hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
    std::string bytes(hex.size() / 2, '\0');
    util::FromHexString(hex, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
    return bytes;
}

}  // namespace msgtest
