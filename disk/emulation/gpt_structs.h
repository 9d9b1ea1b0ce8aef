#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/guid/guid.h"

// The GUID partition table as UEFI defines it: a 92-byte header at the start of its block and an
// array of 128 entries of 128 bytes. Numbers are little-endian; GUIDs are stored in the Microsoft
// byte order (first three fields little-endian).
namespace disklib::emulation::disk::gpt {

inline constexpr uint32_t kHeaderSize = 92;
inline constexpr uint32_t kRevision = 0x00010000;
inline constexpr uint32_t kEntryCount = 128;
inline constexpr uint32_t kEntrySize = 128;
inline constexpr uint32_t kEntryArraySize = kEntryCount * kEntrySize;
inline constexpr size_t kNameSize = 72;
inline constexpr std::array<uint8_t, 8> kSignature = {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T'};

// Byte offsets of the header fields that readers check on their own.
inline constexpr size_t kHeaderCrcOffset = 16;

// The blocks one entry array takes: 16384 / blockSize (32 at 512, 4 at 4096).
constexpr uint64_t EntryArrayBlocks(uint64_t blockSize) {
    return kEntryArraySize / blockSize;
}

// CRC-32 as GPT uses it (zlib's).
uint32_t Crc32(const void* data, size_t size);

struct SHeader {
    std::array<uint8_t, 8> signature = kSignature;
    uint32_t revision = kRevision;
    uint32_t headerSize = kHeaderSize;
    uint32_t headerCrc = 0;
    uint64_t myLba = 0;
    uint64_t alternateLba = 0;
    uint64_t firstUsableLba = 0;
    uint64_t lastUsableLba = 0;
    guid::guid_t diskGuid;
    uint64_t entriesLba = 0;
    uint32_t entryCount = kEntryCount;
    uint32_t entrySize = kEntrySize;
    uint32_t entriesCrc = 0;

    // Writes the 92 header bytes at `at` with the header CRC computed over them (kept in
    // headerCrc too); the caller's bytes after them stay as they are.
    void Seal(uint8_t* at);
    // The fields as stored, unchecked.
    static SHeader Load(const uint8_t* at);
    // The CRC of the first `size` bytes at `at` with the CRC field taken as zero; size is at least
    // the CRC field's end.
    static uint32_t ComputeCrc(const uint8_t* at, size_t size);
};

struct SEntry {
    guid::guid_t typeGuid;
    guid::guid_t uniqueGuid;
    uint64_t firstLba = 0;
    uint64_t lastLba = 0;  // inclusive
    uint64_t attributes = 0;
    std::array<uint8_t, kNameSize> name{};  // UTF-16LE

    // Writes the 128 bytes at `at`.
    void Store(uint8_t* at) const;
    static SEntry Load(const uint8_t* at);
    // An entry whose type GUID is null is unused.
    bool IsUsed() const { return !typeGuid.IsNull(); }
};

}  // namespace disklib::emulation::disk::gpt
