#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "disk/ctk/bitmap_tracker.h"
#include "io/containers/blocks_bit_mask.h"

namespace disklib::ctk {

// Marks byte ranges of a disk in a block bitmap of its own: the VHD and VHDX disks mark the blocks
// their units allocate, or the blocks their change-tracking files report, and then hand the bitmap
// out as a tracker. Nothing at or beyond the tracked size is marked. No lock, one thread at a time.
class CBlocksBitMaskRangeMarker {
public:
    using ptr_t = boost::shared_ptr<CBlocksBitMaskRangeMarker>;

    // sparse: the marks will be the blocks that hold data (a full walk); otherwise changed blocks.
    // A block size of 0 is refused.
    CBlocksBitMaskRangeMarker(bool sparse, uint64_t trackedSize, uint64_t blockSize);

    void MarkRange(uint64_t offset, uint64_t length);
    // As above; when offset lies below the tracked size, also stores the byte offset just after the
    // last block the range reaches (also when the range is empty). Otherwise nextOffset is untouched.
    void MarkRange(uint64_t offset, uint64_t length, uint64_t* nextOffset);
    // False when offset is at or beyond the tracked size; otherwise [begin, end) is the range clipped
    // to the tracked size.
    bool ClipRange(uint64_t offset, uint64_t length, uint64_t& begin, uint64_t& end) const;

    const cnt::CBlocksBitMask::ptr_t& GetMask() const { return m_mask; }
    uint64_t GetBlockSize() const { return m_blockSize; }
    uint64_t GetTrackedSize() const { return m_trackedSize; }
    bool IsSparse() const { return m_sparse; }

private:
    cnt::CBlocksBitMask::ptr_t m_mask;
    uint64_t m_blockSize;
    uint64_t m_trackedSize;
    bool m_sparse;
};

// The VHDX disks build their changed-block bitmap with the same marker: MarkRange is their SetChanged.
using hvdisk_tracker_builder_t = CBlocksBitMaskRangeMarker;

// A tracker over the marker's bitmap (shared, not copied), sparse as the marker is.
boost::shared_ptr<io::ctk::bitmap_tracker_t> CreateBitmapTrackerForVhd(
    const CBlocksBitMaskRangeMarker& marker);

}  // namespace disklib::ctk
