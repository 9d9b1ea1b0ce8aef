#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "io/devices/binary_stream.h"
#include "io/devices/io_dev.h"

namespace io {

// What a memory device still holds, directly or under any number of streams, or SIZE_MAX for a
// device whose end is not known ahead.
size_t KnownRemaining(io_dev_t& device);

// Reads n bytes whose count came from the input itself, never reserving ahead of them. Over a
// memory device a count beyond what is left fails at once, before anything is allocated; over
// other devices the storage grows piece by piece as the bytes arrive, so a corrupt count fails on
// the missing bytes. resize(k) makes room for k bytes and returns where they start. A short read
// fails through throwShort (bytes received, n), counted over all n bytes.
void ReadArrivingBytes(io_dev_t& device, size_t n, const std::function<char*(size_t)>& resize,
                       void (*throwShort)(size_t, size_t) = &stream_detail::ThrowShortRead);

}  // namespace io
