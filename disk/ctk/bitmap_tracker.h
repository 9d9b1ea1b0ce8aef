#pragma once

#include <cstdint>
#include <string>

#include "disk/ctk/ctk_tracker.h"
#include "io/containers/blocks_bit_mask.h"

namespace io::ctk {

// Reports the set bits of a block bitmap, below its block count. The mask is shared with its
// creator, who must not change it while the tracker is being walked.
class bitmap_tracker_t : public ctk_tracker_t {
public:
    // An empty mask is refused.
    bitmap_tracker_t(bool sparse, const cnt::CBlocksBitMask::ptr_t& mask);

    std::string ToString() const override { return "bitmap_tracker://"; }
    bool IsSparse() const override { return m_sparse; }
    bool NextChangedBlock(uint64_t* block) override;

private:
    bool m_sparse;
    cnt::CBlocksBitMask::ptr_t m_mask;
    uint64_t m_current = 0;  // what the next call reports, unless finished
    bool m_finished = false;
};

}  // namespace io::ctk
