/*
 * Finds file space for a payload block and records it with the new state in the block's BAT entry,
 * returning the file offset for the caller's data. On a differencing disk, a block that was not
 * present either gets its sector bitmap slice prepared, so that absent sectors still come from the
 * parent, or has the parent's bytes copied in. The entry is set last, so a failure before that
 * leaves it as it was.
 */
#include "disk/vhdx/data/vhdx_block_allocator.h"

#include <vector>

#include "core/exc/rethrow.h"
#include "disk/vhdx/base/zero_writer.h"

namespace disklib::vhdx::data {
namespace {
constexpr uint64_t kBitmapBlockSize = 1048576;
}

CVhdxBlockAllocator::CVhdxBlockAllocator(base::partition_ptr_t payload, uint32_t blockSize,
                                         uint64_t chunkRatio, boost::shared_ptr<region::CVhdxBat> bat,
                                         boost::shared_ptr<region::CVhdxStorageAllocator> storage,
                                         parent_disk_ptr_t parent,
                                         boost::shared_ptr<region::CVhdxSectorBitmapCache> cache)
    : m_payload(std::move(payload)),
      m_blockSize(blockSize),
      m_chunkRatio(chunkRatio),
      m_parent(std::move(parent)),
      m_bat(std::move(bat)),
      m_storage(std::move(storage)),
      m_cache(std::move(cache)) {}

uint64_t CVhdxBlockAllocator::AllocateFullyPresentBlock(region::SVhdxBatEntry entry) {
    try {
        uint64_t fileOffset = entry.GetFileOffset();
        // A state below 4 counts as having no space, even if the entry still carries an offset.
        if (fileOffset == 0 || entry.GetState() < 4) fileOffset = m_storage->Allocate(m_blockSize);
        entry.Set(region::VhdxBatFullyPresent, fileOffset);
        return fileOffset;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to allocate fully present block in VHDX.", e);
    }
}

uint64_t CVhdxBlockAllocator::AllocatePartiallyPresentBlock(uint64_t offset, uint64_t length,
                                                            region::SVhdxBatEntry entry) {
    try {
        const uint64_t block = offset / m_blockSize;
        uint64_t fileOffset = entry.GetFileOffset();
        const uint32_t state = entry.GetState();
        uint32_t newState = region::VhdxBatFullyPresent;
        if (fileOffset == 0 || state <= region::VhdxBatUnmapped) {
            fileOffset = m_storage->Allocate(m_blockSize);
            // Only a not-present block shows the parent's data. Others that need space, such as
            // zero blocks, become fully present without a bitmap.
            if (state == region::VhdxBatNotPresent) {
                // With a parent of 1050624 bytes, a first write of 2048 bytes at 1049600 ends at
                // 1051648, past the parent's end, so the block is copied and fully present. Ten
                // bytes at 1048676 end inside the parent and make it partially present.
                if (offset + length > m_parent->DiskSize()) {
                    CopyParentData(block, fileOffset);
                } else {
                    PrepareSectorBitmap(block);
                    newState = region::VhdxBatPartiallyPresent;
                }
            }
        }
        entry.Set(newState, fileOffset);
        return fileOffset;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to allocate partially present block in VHDX.", e);
    }
}

void CVhdxBlockAllocator::PrepareSectorBitmap(uint64_t block) {
    const uint64_t chunk = block / m_chunkRatio;
    region::SVhdxBatEntry bitmap = m_bat->GetBitmapEntry(chunk);
    if (bitmap.GetState() != region::VhdxBatNotPresent) {
        // Each block of the chunk owns an equal slice of the bitmap. With 4096 blocks a chunk a
        // slice is 256 bytes, so block 4099 has its slice at byte 768 of chunk 1's bitmap.
        const uint64_t slice = kBitmapBlockSize / m_chunkRatio;
        const uint64_t at = (block % m_chunkRatio) * slice;
        base::WriteZeroes(*m_payload, bitmap.GetFileOffset() + at, slice);
        // A cached copy of the chunk's bitmap would otherwise still hold the slice's old bits.
        if (m_cache)
            m_cache->ClearCachedSlice(chunk, static_cast<uint32_t>(at), static_cast<uint32_t>(slice));
        return;
    }
    // First block of its chunk to need a bitmap. Nothing is cleared on this path, so it depends on
    // newly allocated space reading as zeros.
    bitmap.Set(region::VhdxBatFullyPresent, m_storage->Allocate(kBitmapBlockSize));
}

void CVhdxBlockAllocator::CopyParentData(uint64_t block, uint64_t fileOffset) {
    const uint64_t first = block * m_blockSize;
    const uint64_t parentSize = m_parent->DiskSize();
    // The block starts at or past the parent's end, so there is nothing to copy or write.
    if (parentSize <= first) return;
    // Zero-filled because the parent may end inside the block: whatever lies past its end is then
    // written as zeros.
    std::vector<uint8_t> data(m_blockSize, 0);
    m_parent->DiskRead(first, data.data(), std::min<uint64_t>(parentSize - first, m_blockSize));
    m_payload->Write(fileOffset, data.data(), m_blockSize);
}

}  // namespace disklib::vhdx::data
