#pragma once

#include <cstddef>
#include <string>

namespace testsupport {

// Bytes as lower-case hexadecimal digits without separators, as `openssl dgst`, `sha256sum` and
// Python's hexdigest print digests.
inline std::string HexText(const void* data, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::string text;
    text.reserve(2 * size);
    for (size_t i = 0; i < size; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

template <class Bytes>
std::string HexText(const Bytes& bytes) {
    return HexText(bytes.data(), bytes.size());
}

}  // namespace testsupport
