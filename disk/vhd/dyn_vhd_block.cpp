/*
 * Loads one block's sector bitmap when constructed, changes it only in memory, and writes the
 * whole bitmap back on request or at destruction, with the dirty flag deciding whether a write is
 * due.
 */
#include "disk/vhd/dyn_vhd_block.h"

#include "core/exc/runtime_exc.h"
#include "logging/log_section.h"

namespace disklib::vhd::dyn {

CDynVhdBlock::CDynVhdBlock(uint64_t fileOffset, filesys::filesys_object_ptr_t file, uint32_t bitmapSize)
    : m_fileOffset(fileOffset), m_file(std::move(file)), m_bitmap(bitmapSize, 0) {
    if (m_file->DoRead(m_fileOffset, m_bitmap.data(), bitmapSize) != bitmapSize)
        throw exc::runtime_exc_t("Dynamic unit: init cache block: initialization failed");
}

CDynVhdBlock::~CDynVhdBlock() {
    if (!m_dirty) return;
    try {
        WriteBack();
    } catch (const std::exception& e) {
        logging::dsk_section.Error("Dynamic unit: cleanup cache block: unexpected error", e);
    }
}

void CDynVhdBlock::MarkSectors(uint64_t first, uint64_t count) {
    // The high bit comes first: sectors 6 to 9 set 0x03 in byte 0 and 0xC0 in byte 1.
    for (uint64_t s = first; s < first + count; ++s)
        m_bitmap[s / 8] |= static_cast<uint8_t>(0x80u >> (s % 8));
    m_dirty = true;
}

void CDynVhdBlock::WriteBack() {
    if (!m_dirty) return;
    const auto size = static_cast<uint32_t>(m_bitmap.size());
    if (m_file->DoWrite(m_fileOffset, m_bitmap.data(), size) != size)
        throw exc::runtime_exc_t("Dynamic unit: cleanup cache block: write operation error");
    // Cleared only after a full write, so a failed one is tried again by the next call or the
    // destructor.
    m_dirty = false;
}

}  // namespace disklib::vhd::dyn
