#pragma once

#include <cstdint>

namespace fslib {

// The appliance clients take at most 2^31 - 1 bytes in one read or write call.
constexpr uint64_t kLargestClientTransfer = 2147483647;

// Calls transfer(offset, size) for whole chunks of `chunk` bytes, then for the remainder, and
// returns the sum of what the calls reported. Streams whose client caps the size of one call use
// it so a caller may still hand over any count.
template <class Transfer>
uint64_t TransferInChunks(uint64_t size, uint64_t chunk, Transfer transfer) {
    uint64_t done = 0;
    const uint64_t whole = size / chunk;
    for (uint64_t k = 0; k < whole; ++k)
        done += transfer(k * chunk, chunk);
    if (size % chunk != 0) done += transfer(whole * chunk, size % chunk);
    return done;
}

}  // namespace fslib
