/*
 * Collects marks on the blocks of a disk and turns them into one cursor that is walked forward,
 * run by run. Zero ranges go into two masks, one for blocks covered whole and one for blocks
 * covered in part, and a later mapped mark takes a block out of both. BuildCursor then lists the
 * changes first and the two masks after them. The cursors share the masks with the builder, so
 * marking must be finished before it is called.
 */
#include "disk/vhdx/utils/vhdx_ctk_tracker.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <vector>

#include "core/exc/runtime_exc.h"
#include "disk/ctk/bitmap_tracker.h"
#include "disk/ctk/multi_tracker_cursor.h"
#include "disk/ctk/tracker_cursors.h"

namespace disklib::vhdx::utils {

CVhdxUnmappedCtkTrackerBuilder::CVhdxUnmappedCtkTrackerBuilder(uint64_t diskSize, uint64_t blockSize)
    : m_unmapped(boost::make_shared<cnt::CBlocksBitMask>(diskSize, blockSize, false)),
      m_partial(boost::make_shared<cnt::CBlocksBitMask>(diskSize, blockSize, false)),
      m_diskSize(diskSize),
      m_blockSize(blockSize) {}

// Rounds inward: a block counts as unmapped when the range covers it whole. With 1 MiB blocks, the
// range from 1.5 to 4.5 MiB sets blocks 2 and 3 as unmapped and blocks 1 and 4 as partial.
void CVhdxUnmappedCtkTrackerBuilder::MarkUnmapped(uint64_t offset, uint64_t length) {
    if (offset >= m_diskSize) return;
    uint64_t first = offset / m_blockSize;
    if (offset % m_blockSize != 0) m_partial->SetBit(first++, true);
    // Written so that offset + length cannot wrap around.
    const uint64_t end = offset + std::min(length, m_diskSize - offset);
    const uint64_t last = end / m_blockSize;
    if (first >= last) return;
    if (end % m_blockSize != 0) m_partial->SetBit(last, true);
    m_unmapped->SetBits(first, last, true);
}

// Rounds outward, unlike MarkUnmapped: 1.5 to 2.5 MiB clears blocks 1 and 2 in both masks. The
// last call wins, so the disks of a chain must be marked in chain order.
void CVhdxUnmappedCtkTrackerBuilder::MarkMapped(uint64_t offset, uint64_t length) {
    if (offset >= m_diskSize) return;
    const uint64_t end = offset + std::min(length, m_diskSize - offset);
    const uint64_t first = offset / m_blockSize;
    const uint64_t last = cnt::CBlocksBitMask::DivCeil(end, m_blockSize);
    m_unmapped->SetBits(first, last, false);
    m_partial->SetBits(first, last, false);
}

namespace {

// Runs inside the initializer list, so a null mask is refused before the two searches dereference
// it.
const cnt::CBlocksBitMask::ptr_t& CheckedMask(const cnt::CBlocksBitMask::ptr_t& mask) {
    if (!mask) throw exc::runtime_exc_t("The VHDX unmapped CTK tracker has no mask.");
    return mask;
}

}  // namespace

CVhdxUnmappedCtkTracker::CVhdxUnmappedCtkTracker(const cnt::CBlocksBitMask::ptr_t& mask)
    : m_mask(CheckedMask(mask)),
      m_nextSet(m_mask->FindNext(0, true)),
      m_nextClear(m_mask->FindNext(0, false)) {}

// The area starts at the position, which may be inside a run, and ends before the next block of
// the other kind.
void CVhdxUnmappedCtkTracker::GetCurrentArea(io::ctk::SCtkArea& area) {
    if (IsEof())
        throw exc::runtime_exc_t("The VHDX unmapped CTK tracker is at its end: there is no current area.");
    area.block = m_position;
    if (m_mask->TestBit(m_position)) {
        area.type = io::ctk::kAreaSparse;
        area.endBlock = m_nextClear;
    } else {
        area.type = io::ctk::kAreaUnchanged;
        area.endBlock = m_nextSet;
    }
}

void CVhdxUnmappedCtkTracker::MoveTo(uint64_t target, io::ctk::SCtkMoveResult&) {
    if (target < m_position) throw exc::runtime_exc_t("The VHDX unmapped CTK tracker cannot move backwards.");
    const uint64_t count = m_mask->GetBlocksCount();
    m_position = std::min(target, count);
    // A bound holds until the position reaches it, then it is searched again. On mask 00110,
    // moving to block 2 makes the next set block 3 and the next clear one 4, so the sparse area is
    // 2 to 4.
    if (m_position >= m_nextSet)
        m_nextSet = m_position + 1 < count ? m_mask->FindNext(m_position + 1, true) : count;
    if (m_position >= m_nextClear)
        m_nextClear = m_position + 1 < count ? m_mask->FindNext(m_position + 1, false) : count;
}

CVhdxCtkTrackerBuilder::CVhdxCtkTrackerBuilder(bool full, uint64_t diskSize, uint64_t blockSize)
    : m_diskSize(diskSize),
      m_blockSize(blockSize),
      m_changes(boost::make_shared<ctk::hvdisk_tracker_builder_t>(full, diskSize, blockSize)) {
    // Left null in full mode, which turns MarkUnmapped and MarkMapped into no-ops.
    if (!full) m_unmapped = boost::make_shared<CVhdxUnmappedCtkTrackerBuilder>(diskSize, blockSize);
}

void CVhdxCtkTrackerBuilder::MarkUnmapped(uint64_t offset, uint64_t length) {
    if (m_unmapped) m_unmapped->MarkUnmapped(offset, length);
}

void CVhdxCtkTrackerBuilder::MarkMapped(uint64_t offset, uint64_t length) {
    if (m_unmapped) m_unmapped->MarkMapped(offset, length);
}

io::ctk::ctk_tracker_cursor_t::ptr_t CVhdxCtkTrackerBuilder::BuildCursor() const {
    const auto changed = boost::make_shared<io::ctk::default_ctk_tracker_cursor_t>(
        ctk::CreateBitmapTrackerForVhd(*m_changes), m_blockSize, m_diskSize);
    if (!m_unmapped) return changed;
    const cnt::CBlocksBitMask::ptr_t& partial = m_unmapped->GetPartialMask();
    const std::vector<io::ctk::ctk_tracker_cursor_t::ptr_t> unmappedParts{
        boost::make_shared<io::ctk::default_ctk_tracker_cursor_t>(
            boost::make_shared<io::ctk::bitmap_tracker_t>(false, partial), partial->GetBlockSize(),
            partial->GetTotalSize()),
        boost::make_shared<CVhdxUnmappedCtkTracker>(m_unmapped->GetUnmappedMask())};
    const std::vector<io::ctk::ctk_tracker_cursor_t::ptr_t> all{
        changed, boost::make_shared<io::ctk::CMultiTrackerCursor>(unmappedParts, 0)};
    return boost::make_shared<io::ctk::CMultiTrackerCursor>(all, 0);
}

}  // namespace disklib::vhdx::utils
