#pragma once

#include <cstddef>
#include <cstdint>

#include "io/devices/io_dev.h"

namespace io {

// What a memory device still holds, directly or under any number of streams, or SIZE_MAX for a
// device whose end is not known ahead. A reader checks a length that came from the input against
// it before allocating, so a corrupt length over a memory buffer fails at once, while other
// devices are read as their bytes arrive.
size_t KnownRemaining(io_dev_t& device);

}  // namespace io
