#pragma once

#include <cstdint>
#include <string>

#include "disk/ctk/ctk_tracker.h"

namespace io::ctk {

// Reports every block of the disk: the tracker of a full copy.
class default_tracker_t : public ctk_tracker_t {
public:
    // A granularity of 0 is refused.
    default_tracker_t(uint64_t diskSize, uint64_t granularity);

    std::string ToString() const override { return "CTK_NONE"; }
    bool IsSparse() const override { return true; }
    bool NextChangedBlock(uint64_t* block) override;

private:
    uint64_t m_blockCount;
    uint64_t m_next = 0;
};

}  // namespace io::ctk
