#pragma once

#include <cstdint>

namespace util {

// Unsigned numbers stored highest byte first (the order of VHD structures), read and written at any
// alignment whatever the machine's own order.
constexpr uint16_t ReadBigEndian16(const uint8_t* at) {
    return static_cast<uint16_t>(static_cast<uint16_t>(at[0]) << 8 | at[1]);
}
constexpr uint32_t ReadBigEndian32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 |
           static_cast<uint32_t>(at[2]) << 8 | static_cast<uint32_t>(at[3]);
}
constexpr uint64_t ReadBigEndian64(const uint8_t* at) {
    return static_cast<uint64_t>(ReadBigEndian32(at)) << 32 | ReadBigEndian32(at + 4);
}
constexpr void WriteBigEndian16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}
constexpr void WriteBigEndian32(uint8_t* at, uint32_t value) {
    for (int i = 3; i >= 0; --i, value >>= 8)
        at[i] = static_cast<uint8_t>(value);
}
constexpr void WriteBigEndian64(uint8_t* at, uint64_t value) {
    WriteBigEndian32(at, static_cast<uint32_t>(value >> 32));
    WriteBigEndian32(at + 4, static_cast<uint32_t>(value));
}

}  // namespace util
