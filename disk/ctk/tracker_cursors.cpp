#include "disk/ctk/tracker_cursors.h"

#include "core/exc/runtime_exc.h"

namespace io::ctk {

single_tracker_cursor_t::single_tracker_cursor_t(const ctk_tracker_t::ptr_t& tracker, uint64_t blockSize,
                                                 uint64_t diskSize)
    : m_tracker(tracker), m_blockSize(CheckedBlockSize(blockSize)) {
    if (!m_tracker) throw exc::runtime_exc_t("CTK tracker is null.");
    m_eofBlock = diskSize / m_blockSize + (diskSize % m_blockSize != 0 ? 1 : 0);
    m_nextChanged = NextReported();
}

uint64_t single_tracker_cursor_t::NextReported() {
    uint64_t block = 0;
    return m_tracker->NextChangedBlock(&block) ? block : m_eofBlock;
}

void single_tracker_cursor_t::GetCurrentArea(SCtkArea& area) {
    if (IsEof()) throw exc::runtime_exc_t("Disk EOF was reached.");
    area.block = m_position;
    if (m_position == m_nextChanged) {
        area.type = ReportedType();
        area.endBlock = m_position + 1;
    } else {
        area.type = GapType();
        area.endBlock = m_nextChanged;
    }
}

void single_tracker_cursor_t::MoveTo(uint64_t target, SCtkMoveResult& result) {
    if (m_eofBlock < target) throw exc::runtime_exc_t("Current position exceeds disk EOF.");
    if (target < m_position) throw exc::runtime_exc_t("Unable to move CTK tracker backwards.");
    if (target == m_position) {
        result = SCtkMoveResult{};
        return;
    }
    uint64_t next = m_nextChanged;
    if (m_position == m_nextChanged) {
        // Leaving a reported block: the next one bounds the move. It is kept until a move succeeds,
        // so a refused move loses nothing.
        if (!m_hasAfterNext) {
            m_afterNext = NextReported();
            m_hasAfterNext = true;
        }
        next = m_afterNext;
    }
    if (target > next)
        throw exc::runtime_exc_t(
            "Incorrect tracker position: some data blocks are missed. Requested position: [%1]. Next "
            "changed block: [%2].",
            target, next);
    m_nextChanged = next;
    m_hasAfterNext = false;
    result = SCtkMoveResult{};
    m_position = target;
}

}  // namespace io::ctk
