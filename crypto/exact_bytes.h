#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <string>

#include "core/cnt/sec_allocator.h"
#include "io/devices/io_dev.h"

namespace crypto {

using sec_byte_array_ptr = boost::shared_ptr<cnt::sec_byte_array_t>;

// Reads of byte runs whose length came from the input itself. Nothing is reserved ahead of the
// bytes: a memory stream (or memory device) refuses a length beyond what it still holds before
// reading anything, and any other device fills the result as its bytes arrive, so a corrupt length
// fails on the missing bytes instead of allocating up to 4 GiB. A short read fails with the binary
// stream's text, counted over all n bytes; nothing half-read is handed out.

// n bytes into a new secure array (key material never passes through ordinary memory).
sec_byte_array_ptr ReadSecureBytes(io::io_dev_t& device, size_t n);
// n bytes of text; a short read fails with the string text of the binary stream.
std::string ReadTextBytes(io::io_dev_t& device, size_t n);

}  // namespace crypto
