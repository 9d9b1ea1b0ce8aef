#pragma once

#include <cstdint>

#include "core/guid/guid.h"
#include "disk/core/disk.h"

namespace disklib::emulation {

// One partition of an emulated GPT disk.
struct SEmulatedGptPartition {
    guid::guid_t uniqueGuid;
    guid::guid_t typeGuid;
    io::disk::disk_t::ptr_t device;  // may be empty: nothing backs the partition
    uint64_t offset = 0;             // bytes
    uint64_t length = 0;             // bytes
    uint64_t attributes = 0;
    uint64_t number = 0;  // 1 to 128, or 0 for the smallest free number
};

}  // namespace disklib::emulation
