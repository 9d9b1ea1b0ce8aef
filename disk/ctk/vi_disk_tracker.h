#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "disk/ctk/ctk_tracker.h"
#include "disk/ctk/params/vi_params.h"
#include "disk/ctk/vi_changed_extents.h"

namespace disklib::ctk {

// Reports the blocks that a dumped list of changed extents covers: the allocated areas of the
// whole disk for a sparse dump, the areas changed since the previous change id for an incremental
// one. Consumed by one cursor on one thread.
class CViDiskTracker : public io::ctk::ctk_tracker_t {
public:
    using debug_flag_t = std::function<bool()>;

    // Loads the dump at once. The disk size is not used. isDebug tells whether each reported block
    // is logged (the process log's debug flag unless a test gives its own).
    CViDiskTracker(uint64_t diskSize, uint64_t blockSize, const spec::CViCtkDumpParams& params,
                   debug_flag_t isDebug = {});

    std::string ToString() const override;
    bool IsSparse() const override { return m_sparse; }
    bool NextChangedBlock(uint64_t* block) override;

private:
    CViDiskChangedExtents m_changedExtents;
    bool m_sparse;
    debug_flag_t m_isDebug;
};

}  // namespace disklib::ctk
