/*
 * Builds and queries the map bit by bit: 33 sectors take one count word and two bit words, and
 * AllSet holds for an empty map.
 */
#include "disk/vhd/vhd_sector_map.h"

namespace disklib::vhd {

CVhdSectorMap::CVhdSectorMap(uint32_t sectorCount)
    : m_words(1 + (static_cast<uint64_t>(sectorCount) + 31) / 32, 0) {
    m_words[0] = sectorCount;
}

void CVhdSectorMap::SetRange(uint64_t first, uint64_t count) {
    for (uint64_t s = first; s < first + count; ++s)
        Set(s);
}

bool CVhdSectorMap::AllSet() const {
    for (uint64_t s = 0; s < GetCount(); ++s)
        if (!IsSet(s)) return false;
    return true;
}

}  // namespace disklib::vhd
