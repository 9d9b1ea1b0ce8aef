/*
 * Stores a text on a binary stream as a four-byte little-endian length followed by its bytes, and
 * reads it back; a short transfer throws on either side.
 */
#include "disk/vhdx/detail/length_prefixed.h"

#include "core/exc/runtime_exc.h"
#include "core/util/checked_cast.h"
#include "core/util/little_endian.h"
#include "io/devices/io_dev_redirector.h"

namespace disklib::vhdx::detail {

// The text abc goes out as 03 00 00 00 61 62 63, an empty one as four zero bytes alone. The
// checked cast comes first, so a length beyond 32 bits fails before anything is written.
void WriteLengthPrefixed(io::io_dev_redirector_t& stream, const std::string& text) {
    const uint32_t length = util::checked_cast<uint32_t>(text.size());
    uint8_t bytes[4];
    util::WriteLittleEndian32(bytes, length);
    auto put = [&](const void* data, size_t size) {
        const size_t written = stream.Write(data, size);
        if (written != size)
            throw exc::runtime_exc_t(
                "Failed to write value to the binary stream: written less bytes (%1) than expected (%2).",
                written, size);
    };
    put(bytes, 4);
    if (length > 0) put(text.data(), length);
}

std::string ReadLengthPrefixed(io::io_dev_redirector_t& stream, uint32_t maxLength) {
    uint8_t bytes[4];
    const size_t got = stream.Read(bytes, 4);
    if (got != 4)
        throw exc::runtime_exc_t(
            "Failed to retrieve value from the binary stream: received less bytes (%1) than expected (%2).",
            got, 4);
    const uint32_t length = util::ReadLittleEndian32(bytes);
    // Checked before the string is allocated, so that a corrupt length cannot demand up to 4 GiB.
    // A length equal to maxLength passes.
    if (length > maxLength)
        throw exc::runtime_exc_t("A text of [%1] bytes on the stream is longer than the [%2] bytes allowed.",
                                 length, maxLength);
    std::string text(length, '\0');
    const size_t read = length ? stream.Read(text.data(), length) : 0;
    if (read != length)
        throw exc::runtime_exc_t(
            "Failed to retrieve string from the IO device: received less bytes (%1) than expected (%2).",
            read, length);
    return text;
}

}  // namespace disklib::vhdx::detail
