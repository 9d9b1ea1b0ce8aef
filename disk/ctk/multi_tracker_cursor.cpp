/*
 * Merges several tracker cursors into one that reports what they say together. GetCurrentArea asks
 * each cursor for its area and keeps the type of highest priority and the nearest end; the result
 * is cached by its start block. MoveTo takes its starting point from that merged area and then
 * moves every cursor to the same target, because merging requires all of them to stand on the same
 * block.
 */
#include "disk/ctk/multi_tracker_cursor.h"

#include <limits>

#include "core/exc/runtime_exc.h"

namespace io::ctk {

namespace {

// Higher wins when areas are merged.
int Priority(int32_t type) {
    switch (type) {
        case kAreaChanged:
            return 2;
        case kAreaSparse:
            return 1;
        case kAreaUnchanged:
            return 0;
        default:
            // An unknown type has no rank, so it stops the merge instead of losing silently to a
            // known one.
            throw exc::runtime_exc_t("Unexpected area type: %1", type);
    }
}

}  // namespace

CMultiTrackerCursor::CMultiTrackerCursor(const std::vector<ctk_tracker_cursor_t::ptr_t>& cursors,
                                         int32_t swapFilterMode)
    : m_cursors(cursors), m_swapFilterMode(swapFilterMode) {
    if (m_cursors.empty())
        throw exc::runtime_exc_t("No tracker cursors were provided for multi-tracker cursor.");
    // All pointers are checked before the block size of the first cursor is read.
    for (const auto& cursor : m_cursors)
        if (!cursor) throw exc::runtime_exc_t("CTK tracker is null.");
    m_blockSize = m_cursors.front()->GetBlockSize();
    for (const auto& cursor : m_cursors)
        if (cursor->GetBlockSize() != m_blockSize)
            throw exc::runtime_exc_t(
                "Tracker cursors provided for multi-tracker have different block granularity.");
    for (const auto& cursor : m_cursors) {
        if (!m_sparse) break;
        // A single cursor that is not sparse makes the merged one not sparse, and the loop then
        // ends.
        m_sparse = cursor->IsSparse();
    }
    // No real position is all ones, so the first query merges.
    m_cachedArea.block = std::numeric_limits<uint64_t>::max();
}

std::string CMultiTrackerCursor::ToString() const {
    std::string text = "Incremental multi-tracker { ";
    for (size_t i = 0; i < m_cursors.size(); ++i) {
        if (i != 0) text += " , ";
        text += m_cursors[i]->ToString();
    }
    return text + " }";
}

bool CMultiTrackerCursor::IsEof() const {
    // The end is reached only when every cursor has reached it.
    for (const auto& cursor : m_cursors)
        if (!cursor->IsEof()) return false;
    return true;
}

void CMultiTrackerCursor::GetCurrentArea(SCtkArea& area) {
    m_cursors.front()->GetCurrentArea(area);
    // Only the first cursor is asked on a hit. After a move its block differs from the cached one,
    // so the areas are merged again.
    if (area.block == m_cachedArea.block) {
        area = m_cachedArea;
        return;
    }
    int mergedPriority = Priority(area.type);
    for (size_t i = 1; i < m_cursors.size(); ++i) {
        SCtkArea other;
        m_cursors[i]->GetCurrentArea(other);
        if (other.block != area.block)
            throw exc::runtime_exc_t("Tracker cursors positions are not synchronized.");
        // Taking the smallest end keeps the merged type valid for the whole area. If the first
        // cursor reports unchanged up to 100 and another sparse up to 40, the result is sparse up
        // to 40.
        if (other.endBlock < area.endBlock) area.endBlock = other.endBlock;
        const int priority = Priority(other.type);
        if (priority > mergedPriority) {
            area.type = other.type;
            mergedPriority = priority;
        }
    }
    m_cachedArea = area;
}

void CMultiTrackerCursor::MoveTo(uint64_t target, SCtkMoveResult& result) {
    SCtkArea area;
    GetCurrentArea(area);
    // Cursors only move forward; a target behind the current block is refused before any cursor
    // has moved.
    if (area.block > target)
        throw exc::runtime_exc_t(
            "Invalid move position. Current position: block %1, EOF %2, area type %3; requested block: %4",
            area.block, area.endBlock, area.type, target);
    const uint64_t distance = target - area.block;
    // Nothing is moved and result is left as the caller passed it.
    if (distance == 0) return;
    for (const auto& cursor : m_cursors) {
        // A fresh result for each cursor keeps the counts of one from being taken for those of the
        // next.
        SCtkMoveResult own;
        cursor->MoveTo(target, own);
        if (own.swapFilterCount != 0) {
            // Under a mode that is neither of these two, the count is dropped.
            if (m_swapFilterMode == kSwapFilterPassUp)
                result.swapFilterCount = own.swapFilterCount;
            else if (m_swapFilterMode == kSwapFilterRefuse)
                throw exc::runtime_exc_t("Swap filter cannot be positioned under multi-tracker cursor.");
        }
        // The type is that of the merged area before the move, so skips are passed on only where
        // no cursor saw changed or sparse blocks. A skip must cover the whole way: from block 10
        // to 30, a count of 20 is accepted and 5 throws.
        if (area.type == kAreaUnchanged && own.skipCount != 0) {
            if (own.skipCount != distance) throw exc::runtime_exc_t("Invalid skip blocks count.");
            result.skipCount = distance;
        }
    }
}

}  // namespace io::ctk
