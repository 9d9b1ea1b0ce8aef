/*
 * Builds the exceptions for the memory device and memory stream templates, which call these plain
 * functions so that their headers need no exception header. Each function throws unconditionally.
 */
#include "io/devices/mem_dev.h"

#include "core/exc/runtime_exc.h"
#include "io/devices/mem_stream.h"

namespace io::mem_detail {

void ThrowSkipOutOfBuffer(size_t size, size_t position, size_t n) {
    throw exc::runtime_exc_t(
        "Failed to seek memory stream pointer : out of the buffer (buffer size '%1', current offset '%2', "
        "seek "
        "size '%3').",
        size, position, n);
}

// The position reported is the one before the seek, as Seek checks the offset before it stores it.
void ThrowSeekOutOfBuffer(size_t size, size_t position, size_t offset) {
    throw exc::runtime_exc_t(
        "Failed to seek memory stream pointer : out of the buffer (buffer size '%1', current offset '%2', "
        "seek "
        "offset '%3').",
        size, position, offset);
}

// Reached when position + n would wrap: at position 5 with n = SIZE_MAX - 4 the sum would be 0,
// and the buffer would not be grown.
void ThrowWriteOutOfRange(size_t position, size_t n) {
    throw exc::runtime_exc_t(
        "Failed to write %1 bytes to memory stream at offset %2: out of the address range.", n, position);
}

}  // namespace io::mem_detail

namespace io::mem_detail {

void ThrowNotMemoryDevice() {
    throw exc::runtime_exc_t("Failed to cast binary stream device to memory RW device object.");
}

}  // namespace io::mem_detail
