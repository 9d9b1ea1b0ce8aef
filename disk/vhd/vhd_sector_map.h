#pragma once

#include <cstdint>
#include <vector>

namespace disklib::vhd {

// The per-request map through which the units of a chain share one read: one bit per 512-byte
// sector of the request, set once a unit earlier in the chain has supplied that sector. Laid out as
// 32-bit words: word 0 the sector count, then sector j at byte 4 + j / 8 under 0x80 >> (j % 8).
// Belongs to one request; no lock.
class CVhdSectorMap {
public:
    explicit CVhdSectorMap(uint32_t sectorCount);

    uint32_t GetCount() const { return m_words[0]; }
    bool IsSet(uint64_t sector) const { return (Bytes()[sector / 8] & Mask(sector)) != 0; }
    void Set(uint64_t sector) { Bytes()[sector / 8] |= Mask(sector); }
    // Sectors first .. first + count - 1.
    void SetRange(uint64_t first, uint64_t count);
    bool AllSet() const;
    const std::vector<uint32_t>& Words() const { return m_words; }

private:
    static uint8_t Mask(uint64_t sector) { return static_cast<uint8_t>(0x80u >> (sector % 8)); }
    uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(m_words.data() + 1); }
    const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(m_words.data() + 1); }

    std::vector<uint32_t> m_words;
};

}  // namespace disklib::vhd
