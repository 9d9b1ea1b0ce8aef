#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <vector>

#include "fs/filesys/filesys_object.h"

namespace disklib::vhd::dyn {

// The cached sector bitmap of one allocated block: sector s is present when bit 0x80 >> (s % 8) of
// byte s / 8 is set. The bitmap lies at a position of the extent file that holds the block, the
// data right behind it. Guarded by the unit's locks.
class CDynVhdBlock {
public:
    // Reads the bitmap; fewer bytes fail.
    CDynVhdBlock(uint64_t fileOffset, filesys::filesys_object_ptr_t file, uint32_t bitmapSize);
    // A bitmap still dirty is written back; a failure is logged, never thrown.
    ~CDynVhdBlock();
    CDynVhdBlock(const CDynVhdBlock&) = delete;
    CDynVhdBlock& operator=(const CDynVhdBlock&) = delete;

    bool IsSectorPresent(uint64_t sector) const {
        return (m_bitmap[sector / 8] & static_cast<uint8_t>(0x80u >> (sector % 8))) != 0;
    }
    // Sets the sectors' bits and marks the bitmap dirty (also for a count of 0).
    void MarkSectors(uint64_t first, uint64_t count);
    // Writes a dirty bitmap back; a short write fails.
    void WriteBack();

    bool IsDirty() const { return m_dirty; }
    uint64_t GetFileOffset() const { return m_fileOffset; }
    const filesys::filesys_object_ptr_t& GetFile() const { return m_file; }

private:
    uint64_t m_fileOffset;
    filesys::filesys_object_ptr_t m_file;
    std::vector<uint8_t> m_bitmap;
    bool m_dirty = false;
};

using dyn_block_ptr_t = boost::shared_ptr<CDynVhdBlock>;

}  // namespace disklib::vhd::dyn
