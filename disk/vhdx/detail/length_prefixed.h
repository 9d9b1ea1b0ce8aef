#pragma once

#include <cstdint>
#include <string>

namespace io {
class io_dev_redirector_t;
}  // namespace io

namespace disklib::vhdx::detail {

// A text on a byte stream as its 32-bit little-endian length and its bytes, no terminator. A short
// write fails "Failed to write value to the binary stream: ...".
void WriteLengthPrefixed(io::io_dev_redirector_t& stream, const std::string& text);
// The text back; a length above maxLength fails before anything is allocated for it, and short reads
// fail with the value and string texts.
std::string ReadLengthPrefixed(io::io_dev_redirector_t& stream, uint32_t maxLength);

}  // namespace disklib::vhdx::detail
