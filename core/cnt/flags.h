#pragma once

#include <cstdint>

namespace cnt {

// A 32-bit word of flag bits.
class CFlags {
public:
    void Clear() noexcept { m_word = 0; }
    // True when any bit of mask is set.
    bool IsSet(uint32_t mask) const noexcept { return (m_word & mask) != 0; }
    void Set(uint32_t mask) noexcept { m_word |= mask; }
    uint32_t GetValue() const noexcept { return m_word; }

private:
    uint32_t m_word = 0;
};

}  // namespace cnt
