#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace util {

// File-system labels searched anywhere in a boot sector: the name padded with blanks to 8 bytes
// ("FAT12   ", "FAT16   ", "FAT32   ", "EXFAT   ", "NTFS    "), or "ReFS" and a zero byte. Every
// start position is examined, the last one included, so a label that ends at the last byte is found.
bool HasFat12Label(std::span<const uint8_t> bytes);
bool HasFat16Label(std::span<const uint8_t> bytes);
bool HasFat32Label(std::span<const uint8_t> bytes);
bool HasExFatLabel(std::span<const uint8_t> bytes);
bool HasNtfsLabel(std::span<const uint8_t> bytes);
bool HasReFsLabel(std::span<const uint8_t> bytes);

// The name of the first label found, tested in the order FAT12, FAT16, FAT32, EXFAT, NTFS, ReFS
// (a FAT label anywhere wins over an earlier NTFS label): "FAT12", "FAT16", "FAT32", "EXFAT",
// "NTFS", "REFS", or "UNDEFINED" when none occurs.
std::string DetectFsType(std::span<const uint8_t> bytes);
// The same search under the name the partition probes use.
std::string DetectFatType(std::span<const uint8_t> bytes);

}  // namespace util
