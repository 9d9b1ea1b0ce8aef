#pragma once

#include <cstddef>
#include <cstdint>

namespace disklib::vhdx::detail {

// CRC-32C (Castagnoli) of the bytes, as every checksummed VHDX structure stores it: the header,
// the region table and the log entries, each computed with its own checksum field taken as zero.
uint32_t Crc32c(const void* data, size_t length);

}  // namespace disklib::vhdx::detail
