#pragma once

#include <cstdint>
#include <string>

#include "core/guid/guid.h"

namespace disklib::layout {

// What MBR and GPT layouts say alike of a partition. Offsets and lengths in bytes.
struct SPartition {
    uint64_t Offset = 0;
    uint64_t Length = 0;
    // MBR: the position in the layout's list; GPT: the index of the entry in the array.
    uint32_t Number = 0;
    // "FAT12", "FAT16", "FAT32", "EXFAT", "NTFS", "REFS" or "UNDEFINED"; empty for MBR logical
    // partitions, which are not probed.
    std::string FsType;
    bool operator==(const SPartition&) const = default;
};

struct SMbrPartition : SPartition {
    uint8_t Type = 0;
    bool Bootable = false;
    bool operator==(const SMbrPartition&) const = default;
};

struct SGptPartition : SPartition {
    guid::guid_t TypeId;
    guid::guid_t Guid;
    uint64_t Attributes = 0;
    std::string Name;  // UTF-8
    bool operator==(const SGptPartition&) const = default;
};

}  // namespace disklib::layout
