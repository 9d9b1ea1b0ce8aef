#pragma once

#include <cstdint>
#include <string>

#include "disk/ctk/ctk_tracker.h"
#include "disk/ctk/ctk_tracker_cursor.h"

namespace io::ctk {

// A cursor over one tracker: the tracker's blocks are areas of one block each, the gaps between them
// areas that end at the next reported block. The tracker is read at most one block ahead, so memory
// does not grow with the disk.
class single_tracker_cursor_t : public ctk_tracker_cursor_t {
public:
    std::string ToString() const override { return m_tracker->ToString(); }
    bool IsEof() const override { return m_position == m_eofBlock; }
    void GetCurrentArea(SCtkArea& area) override;
    // A failed move leaves the cursor as it was: the tracker's block read ahead for the check is kept,
    // so the current area is still reported whole. A move to the current block changes nothing, and
    // a move backwards is refused (it would report a changed block again as a gap).
    void MoveTo(uint64_t target, SCtkMoveResult& result) override;
    uint64_t GetBlockSize() const override { return m_blockSize; }
    bool IsSparse() const override { return m_tracker->IsSparse(); }

protected:
    // An empty tracker and a block size of 0 are refused.
    single_tracker_cursor_t(const ctk_tracker_t::ptr_t& tracker, uint64_t blockSize, uint64_t diskSize);

    // The types of a reported block and of a gap before the next one.
    virtual int32_t ReportedType() const = 0;
    virtual int32_t GapType() const = 0;

private:
    uint64_t NextReported();

    ctk_tracker_t::ptr_t m_tracker;
    uint64_t m_blockSize;
    uint64_t m_position = 0;
    uint64_t m_nextChanged = 0;   // the tracker's next block, or the EOF block when it has none
    bool m_hasAfterNext = false;  // the block after m_nextChanged is already read (a failed move)
    uint64_t m_afterNext = 0;
    uint64_t m_eofBlock;
};

// Reported blocks are changed; gaps are sparse for a sparse tracker, unchanged otherwise.
class default_ctk_tracker_cursor_t : public single_tracker_cursor_t {
public:
    default_ctk_tracker_cursor_t(const ctk_tracker_t::ptr_t& tracker, uint64_t blockSize, uint64_t diskSize)
        : single_tracker_cursor_t(tracker, blockSize, diskSize) {}

protected:
    int32_t ReportedType() const override { return kAreaChanged; }
    int32_t GapType() const override { return IsSparse() ? kAreaSparse : kAreaUnchanged; }
};

// Reported blocks are sparse and gaps unchanged: a tracker of the blocks that hold no data, to be
// merged with a tracker of changes.
class CSparseCtkTrackerCursor : public single_tracker_cursor_t {
public:
    CSparseCtkTrackerCursor(const ctk_tracker_t::ptr_t& tracker, uint64_t blockSize, uint64_t diskSize)
        : single_tracker_cursor_t(tracker, blockSize, diskSize) {}

protected:
    int32_t ReportedType() const override { return kAreaSparse; }
    int32_t GapType() const override { return kAreaUnchanged; }
};

}  // namespace io::ctk
