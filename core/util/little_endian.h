#pragma once

#include <cstdint>

namespace util {

// Unsigned numbers stored lowest byte first (the order of BSON, the gzip trailer, VHDX structures and
// CTP files), read and written at any alignment whatever the machine's own order.
constexpr uint16_t ReadLittleEndian16(const uint8_t* at) {
    return static_cast<uint16_t>(at[0] | static_cast<uint16_t>(at[1]) << 8);
}
constexpr uint32_t ReadLittleEndian32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}
constexpr uint64_t ReadLittleEndian64(const uint8_t* at) {
    return static_cast<uint64_t>(ReadLittleEndian32(at + 4)) << 32 | ReadLittleEndian32(at);
}
constexpr void WriteLittleEndian16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}
constexpr void WriteLittleEndian32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i, value >>= 8)
        at[i] = static_cast<uint8_t>(value);
}
constexpr void WriteLittleEndian64(uint8_t* at, uint64_t value) {
    WriteLittleEndian32(at, static_cast<uint32_t>(value));
    WriteLittleEndian32(at + 4, static_cast<uint32_t>(value >> 32));
}

// Stores the lowest `bytes` bytes of value at `at`, lowest byte first (fields of odd widths).
constexpr void WriteLittleEndian(uint8_t* at, uint64_t value, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace util
