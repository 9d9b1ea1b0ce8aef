#pragma once

#include <cstddef>
#include <functional>

#include "io/devices/binary_stream.h"

namespace io::message {

// Reads n bytes whose count came from the input itself, never reserving ahead of them. Over a
// memory stream a count beyond what is left fails at once; over other devices the storage grows
// piece by piece as the bytes arrive. resize(k) makes room for k bytes and returns where they
// start. A short read fails with the binary stream's text, counted over all n bytes.
void ReadArrivingBytes(io::binary_stream_tt& stream, size_t n, const std::function<char*(size_t)>& resize);

}  // namespace io::message
