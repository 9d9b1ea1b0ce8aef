#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disk/ctk/ctk_tracker_cursor.h"

namespace io::ctk {

// Several cursors over the same disk walked in lockstep as one. Each area is the intersection of the
// sub-cursors' current areas; its type is the most urgent of theirs: changed over sparse over
// unchanged. No lock, one thread at a time; after a failed move the cursor is not to be used again.
class CMultiTrackerCursor : public ctk_tracker_cursor_t {
public:
    // What to do with a swap-filter count that a sub-cursor reports on a move.
    static constexpr int32_t kSwapFilterRefuse = 0;
    static constexpr int32_t kSwapFilterPassUp = 2;  // any other value ignores it

    // At least one cursor, all with one block size.
    CMultiTrackerCursor(const std::vector<ctk_tracker_cursor_t::ptr_t>& cursors, int32_t swapFilterMode);

    std::string ToString() const override;
    bool IsEof() const override;
    // Asks only the first sub-cursor while its position is that of the last merged area.
    void GetCurrentArea(SCtkArea& area) override;
    // A move to the current block returns at once and leaves result as the caller gave it.
    void MoveTo(uint64_t target, SCtkMoveResult& result) override;
    uint64_t GetBlockSize() const override { return m_blockSize; }
    bool IsSparse() const override { return m_sparse; }

private:
    std::vector<ctk_tracker_cursor_t::ptr_t> m_cursors;
    bool m_sparse = true;
    int32_t m_swapFilterMode;
    uint64_t m_blockSize = 0;
    SCtkArea m_cachedArea;
};

}  // namespace io::ctk
