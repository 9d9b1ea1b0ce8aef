#pragma once

#include <cstdint>

namespace util {

// The unsigned 32-bit number stored in the four bytes at `at`, lowest byte first (the order of
// BSON and of the gzip trailer), whatever the machine's own order and alignment.
constexpr uint32_t ReadLittleEndian32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

}  // namespace util
