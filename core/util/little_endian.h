#pragma once

#include <cstdint>

namespace util {

// The unsigned 32-bit number stored in the four bytes at `at`, lowest byte first (the order of
// BSON and of the gzip trailer), whatever the machine's own order and alignment.
constexpr uint32_t ReadLittleEndian32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

constexpr uint16_t ReadLittleEndian16(const uint8_t* at) {
    return static_cast<uint16_t>(at[0] | at[1] << 8);
}

constexpr uint64_t ReadLittleEndian64(const uint8_t* at) {
    return static_cast<uint64_t>(ReadLittleEndian32(at)) | static_cast<uint64_t>(ReadLittleEndian32(at + 4))
                                                               << 32;
}

// Stores the lowest `bytes` bytes of value at `at`, lowest byte first.
constexpr void WriteLittleEndian(uint8_t* at, uint64_t value, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

constexpr void WriteLittleEndian16(uint8_t* at, uint16_t value) {
    WriteLittleEndian(at, value, 2);
}
constexpr void WriteLittleEndian32(uint8_t* at, uint32_t value) {
    WriteLittleEndian(at, value, 4);
}
constexpr void WriteLittleEndian64(uint8_t* at, uint64_t value) {
    WriteLittleEndian(at, value, 8);
}

}  // namespace util
