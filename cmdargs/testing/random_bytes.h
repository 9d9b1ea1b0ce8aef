#pragma once

#include <cstddef>
#include <random>
#include <string>

namespace pqx::testutil {

// `length` bytes of any value, for round trips of the byte encodings.
inline std::string RandomBytes(std::mt19937& rng, size_t length) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::string bytes(length, '\0');
    for (auto& c : bytes)
        c = static_cast<char>(byte(rng));
    return bytes;
}

// Up to `maxLength` random bytes.
inline std::string RandomBytesUpTo(std::mt19937& rng, size_t maxLength) {
    return RandomBytes(rng, std::uniform_int_distribution<size_t>(0, maxLength)(rng));
}

}  // namespace pqx::testutil
