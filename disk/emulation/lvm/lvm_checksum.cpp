/*
 * Computes the checksum a byte at a time through a table built at compile time, so it needs no
 * initialization at run time.
 */
#include "disk/emulation/lvm/lvm_checksum.h"

#include <array>

namespace disklib::lin::lvm {
namespace {

constexpr uint32_t kLvmChecksumStart = 0xF597A6CFu;

constexpr std::array<uint32_t, 256> MakeLvmCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t value = i;
        // Lowest bit first: 128 shifts down to 1 in seven rounds, and the eighth makes table[128]
        // 0xEDB88320.
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1) != 0 ? (value >> 1) ^ 0xEDB88320u : value >> 1;
        table[i] = value;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kLvmCrcTable = MakeLvmCrcTable();

}  // namespace

uint32_t CalcLvmChecksum(const void* data, uint32_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    // With size 0 this start value is returned as it is.
    uint32_t crc = kLvmChecksumStart;
    for (uint32_t i = 0; i < size; ++i)
        crc = (crc >> 8) ^ kLvmCrcTable[(crc ^ bytes[i]) & 0xFF];
    return crc;
}

}  // namespace disklib::lin::lvm
