#pragma once

#include <cstdint>
#include <string>

#include "disk/core/device.h"

namespace disklib::layout {

// The file system whose label the first logical sector at offset carries, or "UNDEFINED" (also
// when that sector cannot be read). Never throws for a std::exception.
std::string ProbeFsType(const IDevice::ptr_t& device, uint64_t offset);

}  // namespace disklib::layout
