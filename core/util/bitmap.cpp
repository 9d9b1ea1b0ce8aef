#include "core/util/bitmap.h"

#include <algorithm>
#include <cstring>

namespace util {
namespace {

// The partial first byte, the whole bytes, the partial last byte. No sum of bit numbers is taken,
// so a range that ends at the last bit number cannot wrap.
template <bool Set>
void ChangeBitRange(uint8_t* data, uint64_t first, uint64_t count) {
    const auto apply = [](uint8_t& byte, unsigned mask) {
        if constexpr (Set)
            byte = static_cast<uint8_t>(byte | mask);
        else
            byte = static_cast<uint8_t>(byte & ~mask);
    };
    if (count == 0) return;
    uint8_t* byte = data + first / 8;
    const unsigned shift = first % 8;
    if (shift != 0) {
        const auto bits = static_cast<unsigned>(std::min<uint64_t>(count, 8 - shift));
        apply(*byte++, ((1u << bits) - 1) << shift);
        count -= bits;
    }
    std::memset(byte, Set ? 0xFF : 0x00, count / 8);
    byte += count / 8;
    if (count % 8 != 0) apply(*byte, (1u << (count % 8)) - 1);
}

}  // namespace

void CBitmap::SetRange(uint64_t first, uint64_t count) {
    ChangeBitRange<true>(m_data, first, count);
}

void CBitmap::ClearRange(uint64_t first, uint64_t count) {
    ChangeBitRange<false>(m_data, first, count);
}

}  // namespace util
