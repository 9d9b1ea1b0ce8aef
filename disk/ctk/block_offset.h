#pragma once

#include <cstdint>
#include <limits>

namespace disklib::ctk {

// Byte offsets made from block numbers and lengths near the top of the 64-bit range: a product or a
// sum beyond the largest offset stops there instead of wrapping round to a small one, so that the
// end of a last block that reaches past it still ends after its start.
inline uint64_t BlockOffsetOrMax(uint64_t block, uint64_t blockSize) {
    uint64_t offset = 0;
    return __builtin_mul_overflow(block, blockSize, &offset) ? std::numeric_limits<uint64_t>::max() : offset;
}

inline uint64_t AddOffsetsOrMax(uint64_t a, uint64_t b) {
    uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<uint64_t>::max() : sum;
}

}  // namespace disklib::ctk
