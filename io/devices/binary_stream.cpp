/*
 * Holds the failure texts and the length check that the stream templates call, so that every
 * instantiation shares one copy of them.
 */
#include "io/devices/binary_stream.h"

#include "core/exc/runtime_exc.h"
#include "core/text/parse.h"

namespace io::stream_detail {

void ThrowShortWrite(size_t written, size_t expected) {
    throw exc::runtime_exc_t(
        "Failed to write value to the binary stream: written less bytes (%1) than expected (%2).", written,
        expected);
}

void ThrowShortRead(size_t received, size_t expected) {
    throw exc::runtime_exc_t(
        "Failed to retrieve value from the binary stream: received less bytes (%1) than expected (%2).",
        received, expected);
}

void ThrowShortStringRead(size_t received, size_t expected) {
    throw exc::runtime_exc_t(
        "Failed to retrieve string from the IO device: received less bytes (%1) than expected (%2).",
        received, expected);
}

uint32_t StringLength(size_t size) {
    // A size above 4294967295 does not fit the prefix and fails here, before WriteString has sent
    // a byte.
    return NumericCast<uint32_t>(size);
}

}  // namespace io::stream_detail
