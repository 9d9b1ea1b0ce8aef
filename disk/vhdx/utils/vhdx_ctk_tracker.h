#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "disk/ctk/ctk_tracker_cursor.h"
#include "disk/ctk/range_marker.h"
#include "io/containers/blocks_bit_mask.h"

namespace disklib::vhdx::utils {

// The blocks of a VHDX chain that read as zeros without holding data (undefined, zero and unmapped
// payload blocks), so that an incremental backup can send them as sparse instead of leaving the old
// data in place. A block only partly covered by such a range is kept apart: it must still be read.
class CVhdxUnmappedCtkTrackerBuilder {
public:
    using ptr_t = boost::shared_ptr<CVhdxUnmappedCtkTrackerBuilder>;

    // A block size of 0 is refused.
    CVhdxUnmappedCtkTrackerBuilder(uint64_t diskSize, uint64_t blockSize);

    void MarkUnmapped(uint64_t offset, uint64_t length);
    // A block that a later disk of the chain holds is no longer unmapped, wholly or in part.
    void MarkMapped(uint64_t offset, uint64_t length);

    const cnt::CBlocksBitMask::ptr_t& GetUnmappedMask() const { return m_unmapped; }
    const cnt::CBlocksBitMask::ptr_t& GetPartialMask() const { return m_partial; }

private:
    cnt::CBlocksBitMask::ptr_t m_unmapped;
    cnt::CBlocksBitMask::ptr_t m_partial;
    uint64_t m_diskSize;
    uint64_t m_blockSize;
};

// Reports the runs of set bits of the unmapped mask as sparse areas and the rest as unchanged.
// Forward only; no lock, one thread at a time.
class CVhdxUnmappedCtkTracker : public io::ctk::ctk_tracker_cursor_t {
public:
    // An empty mask is refused.
    explicit CVhdxUnmappedCtkTracker(const cnt::CBlocksBitMask::ptr_t& mask);

    std::string ToString() const override { return "VHDX unmapped CTK tracker"; }
    bool IsEof() const override { return m_position >= m_mask->GetBlocksCount(); }
    // At the end there is no area: refused with a clear failure.
    void GetCurrentArea(io::ctk::SCtkArea& area) override;
    // Moving backwards is refused: the cached run bounds only ever move forward.
    void MoveTo(uint64_t target, io::ctk::SCtkMoveResult& result) override;
    uint64_t GetBlockSize() const override { return m_mask->GetBlockSize(); }
    bool IsSparse() const override { return false; }

private:
    cnt::CBlocksBitMask::ptr_t m_mask;
    uint64_t m_position = 0;
    uint64_t m_nextSet = 0;
    uint64_t m_nextClear = 0;
};

// Gathers what a VHDX chain says about its blocks and turns it into one tracker cursor. In full mode
// the changed bitmap stands for the blocks that hold data and there is no unmapped part.
class CVhdxCtkTrackerBuilder {
public:
    using ptr_t = boost::shared_ptr<CVhdxCtkTrackerBuilder>;

    // A block size of 0 is refused.
    CVhdxCtkTrackerBuilder(bool full, uint64_t diskSize, uint64_t blockSize);

    void SetChanged(uint64_t offset, uint64_t length) { m_changes->MarkRange(offset, length); }
    void MarkUnmapped(uint64_t offset, uint64_t length);
    void MarkMapped(uint64_t offset, uint64_t length);
    ctk::hvdisk_tracker_builder_t::ptr_t GetChanges() const { return m_changes; }
    const CVhdxUnmappedCtkTrackerBuilder::ptr_t& GetUnmapped() const { return m_unmapped; }

    io::ctk::ctk_tracker_cursor_t::ptr_t BuildCursor() const;

private:
    uint64_t m_diskSize;
    uint64_t m_blockSize;
    ctk::hvdisk_tracker_builder_t::ptr_t m_changes;
    CVhdxUnmappedCtkTrackerBuilder::ptr_t m_unmapped;
};

}  // namespace disklib::vhdx::utils
