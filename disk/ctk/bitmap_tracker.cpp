#include "disk/ctk/bitmap_tracker.h"

#include "core/exc/runtime_exc.h"

namespace io::ctk {

bitmap_tracker_t::bitmap_tracker_t(bool sparse, const cnt::CBlocksBitMask::ptr_t& mask)
    : m_sparse(sparse), m_mask(mask) {
    if (!m_mask) throw exc::runtime_exc_t("The block bitmap of the tracker is null.");
    m_current = m_mask->FindNext(0, true);
    m_finished = m_current >= m_mask->GetBlocksCount();
}

bool bitmap_tracker_t::NextChangedBlock(uint64_t* block) {
    if (m_finished) return false;
    *block = m_current;
    m_current = m_mask->FindNext(m_current + 1, true);
    m_finished = m_current >= m_mask->GetBlocksCount();
    return true;
}

}  // namespace io::ctk
