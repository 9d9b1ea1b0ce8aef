#include "disk/ctk/range_marker.h"

#include <algorithm>
#include <boost/make_shared.hpp>

#include "disk/ctk/block_offset.h"
#include "logging/log_section.h"

namespace disklib::ctk {

CBlocksBitMaskRangeMarker::CBlocksBitMaskRangeMarker(bool sparse, uint64_t trackedSize, uint64_t blockSize)
    : m_mask(boost::make_shared<cnt::CBlocksBitMask>(trackedSize, blockSize, false)),
      m_blockSize(blockSize),
      m_trackedSize(trackedSize),
      m_sparse(sparse) {}

bool CBlocksBitMaskRangeMarker::ClipRange(uint64_t offset, uint64_t length, uint64_t& begin,
                                          uint64_t& end) const {
    if (offset >= m_trackedSize) return false;
    begin = offset;
    // Written so that offset + length cannot wrap around.
    end = offset + std::min(length, m_trackedSize - offset);
    return true;
}

void CBlocksBitMaskRangeMarker::MarkRange(uint64_t offset, uint64_t length) {
    MarkRange(offset, length, nullptr);
}

void CBlocksBitMaskRangeMarker::MarkRange(uint64_t offset, uint64_t length, uint64_t* nextOffset) {
    uint64_t begin = 0;
    uint64_t end = 0;
    if (!ClipRange(offset, length, begin, end)) return;
    const uint64_t endBlock = cnt::CBlocksBitMask::DivCeil(end, m_blockSize);
    m_mask->SetBits(begin / m_blockSize, endBlock, true);
    // The end of a last block that reaches past the largest offset is reported as that offset.
    if (nextOffset != nullptr) *nextOffset = BlockOffsetOrMax(endBlock, m_blockSize);
}

boost::shared_ptr<io::ctk::bitmap_tracker_t> CreateBitmapTrackerForVhd(
    const CBlocksBitMaskRangeMarker& marker) {
    auto tracker = boost::make_shared<io::ctk::bitmap_tracker_t>(marker.IsSparse(), marker.GetMask());
    logging::dsk_section.Message(marker.IsSparse() ? "Sparse tracker for VHD disk is initialized."
                                                   : "CTP tracker for VHD disk is initialized.");
    return tracker;
}

}  // namespace disklib::ctk
