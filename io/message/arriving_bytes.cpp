/*
 * Fills storage obtained through a callback, in one step when the stream knows how much is left,
 * otherwise in pieces of at most 1048576 bytes.
 */
#include "io/message/arriving_bytes.h"

#include <algorithm>
#include <cstdint>

#include "io/devices/known_remaining.h"

namespace io::message {

namespace {
constexpr size_t kArrivingPiece = 1048576;
}

void ReadArrivingBytes(io::binary_stream_tt& stream, size_t n, const std::function<char*(size_t)>& resize) {
    const size_t remaining = io::KnownRemaining(stream);
    if (remaining != SIZE_MAX) {
        if (n > remaining) io::stream_detail::ThrowShortRead(remaining, n);
        char* data = resize(n);
        if (n != 0) stream.ReadExactly(data, n);
        return;
    }
    resize(0);
    size_t received = 0;
    while (received < n) {
        const size_t piece = std::min(n - received, kArrivingPiece);
        // The pointer is taken anew each round because growing may move the storage; for n =
        // 2500000 the pieces are 1048576, 1048576 and 402848.
        char* data = resize(received + piece);
        const size_t got = stream.Read(data + received, piece);
        if (got != piece) io::stream_detail::ThrowShortRead(received + got, n);
        received += piece;
    }
}

}  // namespace io::message
