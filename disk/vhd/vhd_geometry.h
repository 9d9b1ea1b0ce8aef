#pragma once

#include <cstddef>
#include <cstdint>

namespace disklib::vhd::detail {

// The CHS geometry of a VHD footer: cylinders, heads, sectors per track.
struct vhd_geometry_t {
    uint16_t cylinders = 0;
    uint8_t heads = 0;
    uint8_t sectorsPerTrack = 0;
    bool operator==(const vhd_geometry_t&) const = default;
};

// The VHD checksum: the ones' complement of the 32-bit sum of the bytes (0xFFFFFFFF for none).
uint32_t CalcChecksum(const void* bytes, size_t count);

// The checksum of an image of `count` bytes whose 4-byte checksum field at `fieldOffset` counts as zero.
uint32_t CalcChecksumWithoutField(const uint8_t* image, size_t count, size_t fieldOffset);

// The geometry the VHD format gives a disk of this many bytes; above 65535/16/255 it is capped.
vhd_geometry_t CalcGeometry(uint64_t size);

// Sizes of the VHD structures and the sector all VHD I/O counts in.
inline constexpr uint32_t kVhdSectorSize = 512;
inline constexpr uint32_t kVhdFooterSize = 512;
inline constexpr uint32_t kVhdDynHeaderSize = 1024;

// Rounds a byte count up to whole sectors; counts that would wrap past 2^64 are refused.
uint64_t AlignUpToSector(uint64_t count);

}  // namespace disklib::vhd::detail
