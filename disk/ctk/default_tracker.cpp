/*
 * Walks the block numbers from 0 to the last block once, handing out one per call.
 */
#include "disk/ctk/default_tracker.h"

#include "core/exc/runtime_exc.h"

namespace io::ctk {

default_tracker_t::default_tracker_t(uint64_t diskSize, uint64_t granularity) {
    if (granularity == 0)
        throw exc::runtime_exc_t(
            "Failed to initialize default disk changes tracker. Invalid block granularity: [0].");
    // Rounds up without a sum that could overflow: 10 bytes in blocks of 4 give 3.
    m_blockCount = diskSize / granularity + (diskSize % granularity != 0 ? 1 : 0);
}

bool default_tracker_t::NextChangedBlock(uint64_t* block) {
    if (m_next >= m_blockCount) return false;
    *block = m_next++;
    return true;
}

}  // namespace io::ctk
