#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The master boot record and the extended boot records of a chain: one block each, of which the
// first 512 bytes hold boot code, the disk signature, four partition entries and the boot
// signature. All numbers little-endian.
namespace disklib::emulation::disk::mbr {

inline constexpr size_t kBootCodeSize = 440;
inline constexpr size_t kDiskSignatureOffset = 440;
inline constexpr size_t kEntriesOffset = 446;
inline constexpr size_t kEntrySize = 16;
inline constexpr size_t kEntriesPerRecord = 4;
inline constexpr size_t kEntriesSize = kEntrySize * kEntriesPerRecord;
inline constexpr size_t kBootSignatureOffset = 510;
inline constexpr size_t kRecordSize = 512;

inline constexpr uint8_t kTypeUnused = 0x00;
inline constexpr uint8_t kTypeGptProtective = 0xEE;
inline constexpr uint8_t kBootIndicatorActive = 0x80;

// The 64 bytes of a record's four partition entries.
using entries_t = std::array<uint8_t, kEntriesSize>;

// An extended (container) entry points at the next boot record of a chain: 0x05, 0x85 (any code
// whose low seven bits are 0x05) and 0x0F.
constexpr bool IsExtendedType(uint8_t type) {
    return (type & 0x7F) == 0x05 || type == 0x0F;
}

// One 16-byte partition entry. The CHS addresses are kept as stored; this system never computes
// them.
struct SPartitionEntry {
    uint8_t bootIndicator = 0;
    std::array<uint8_t, 3> chsFirst{};
    uint8_t type = kTypeUnused;
    std::array<uint8_t, 3> chsLast{};
    uint32_t firstLba = 0;
    uint32_t blockCount = 0;

    // Writes the 16 bytes at `at`.
    void Store(uint8_t* at) const;
    static SPartitionEntry Load(const uint8_t* at);
    bool operator==(const SPartitionEntry&) const = default;
};

// Whether the 512 bytes of a record end in 0x55 0xAA.
bool HasBootSignature(const uint8_t* record);
// Writes 0x55 0xAA into bytes 510 and 511 of the record.
void StoreBootSignature(uint8_t* record);

}  // namespace disklib::emulation::disk::mbr
