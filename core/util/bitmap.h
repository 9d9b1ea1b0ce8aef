#pragma once

#include <cstdint>

namespace util {

// A bit array over bytes that the caller owns and sizes: bit n is bit n mod 8 of byte n / 8,
// counted from the least significant bit (bit 0 is 0x01 of byte 0, bit 8 is 0x01 of byte 1), as
// VHD sector bitmaps lay them out. The view knows no length and checks no bounds.
//
// Threads: no lock; callers that share the bytes between threads serialise their use.
class CBitmap {
public:
    explicit CBitmap(uint8_t* data) : m_data(data) {}

    void SetBit(uint64_t bit) { m_data[bit / 8] |= Mask(bit); }
    void ClearBit(uint64_t bit) { m_data[bit / 8] &= static_cast<uint8_t>(~Mask(bit)); }
    // 1 when the bit is set, else 0.
    int Test(uint64_t bit) const { return (m_data[bit / 8] >> (bit % 8)) & 1; }

    // Bits first .. first + count - 1, as SetBit / ClearBit of each in turn would leave them; whole
    // bytes at a time. A count of 0 changes nothing.
    void SetRange(uint64_t first, uint64_t count);
    void ClearRange(uint64_t first, uint64_t count);

private:
    static uint8_t Mask(uint64_t bit) { return static_cast<uint8_t>(1u << (bit % 8)); }

    uint8_t* m_data;
};

}  // namespace util
