#pragma once

#include <cstdint>

namespace fslib {

// The appliance clients take at most 2^31 - 1 bytes in one read or write call.
constexpr uint64_t kLargestClientTransfer = 2147483647;

// Calls transfer(offset, size) for whole pieces of `piece` bytes, then for the remainder, and
// returns the sum of what the calls reported. Streams whose client caps the size of one call use
// it so a caller may still hand over any count.
template <class Transfer>
uint64_t TransferInPieces(uint64_t size, uint64_t piece, Transfer transfer) {
    uint64_t done = 0;
    const uint64_t whole = size / piece;
    for (uint64_t k = 0; k < whole; ++k)
        done += transfer(k * piece, piece);
    if (size % piece != 0) done += transfer(whole * piece, size % piece);
    return done;
}

}  // namespace fslib
