#pragma once

#include <array>
#include <cstdint>

#include "disk/emulation/mbr_structs.h"

namespace disklib::emulation::disk::mbr {

// The boot code that every boot record of an emulated disk carries: starts the partition marked
// bootable, or shows an error text when the table is invalid or nothing can be loaded.
extern const std::array<uint8_t, kBootCodeSize> kBuiltInBootProgram;

}  // namespace disklib::emulation::disk::mbr
