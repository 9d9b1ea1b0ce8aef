#pragma once

#include <cstdint>

namespace disklib::lin::lvm {

// The checksum LVM2 stamps on its label, its metadata area headers and its metadata texts: the
// CRC-32 register of the reflected polynomial 0xEDB88320 started at 0xF597A6CF and never
// inverted, so it differs from the usual CRC-32 of the same bytes. No state; any thread.
uint32_t CalcLvmChecksum(const void* data, uint32_t size);

}  // namespace disklib::lin::lvm
