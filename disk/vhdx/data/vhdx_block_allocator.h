#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "disk/vhdx/base/vhdx_partition.h"
#include "disk/vhdx/data/vhdx_parent_disk.h"
#include "disk/vhdx/region/vhdx_bat.h"
#include "disk/vhdx/region/vhdx_sector_bitmap_cache.h"
#include "disk/vhdx/region/vhdx_storage.h"

namespace disklib::vhdx::data {

// Gives a payload block of a writable file its space and its new state when data first goes into
// it: fully present on fixed and dynamic disks; on a differencing disk partially present with its
// slice of the sector bitmap cleared, or fully present with the parent's bytes copied in. Called by
// the writers under the disk object's exclusive lock; no state of its own.
class CVhdxBlockAllocator {
public:
    // parent and cache are empty unless the disk is differencing.
    CVhdxBlockAllocator(base::partition_ptr_t payload, uint32_t blockSize, uint64_t chunkRatio,
                        boost::shared_ptr<region::CVhdxBat> bat,
                        boost::shared_ptr<region::CVhdxStorageAllocator> storage, parent_disk_ptr_t parent,
                        boost::shared_ptr<region::CVhdxSectorBitmapCache> cache);

    uint64_t AllocateFullyPresentBlock(region::SVhdxBatEntry entry);
    // For the piece [offset, offset + length) that first writes into the block.
    uint64_t AllocatePartiallyPresentBlock(uint64_t offset, uint64_t length, region::SVhdxBatEntry entry);
    void PrepareSectorBitmap(uint64_t block);
    void CopyParentData(uint64_t block, uint64_t fileOffset);

private:
    base::partition_ptr_t m_payload;
    uint32_t m_blockSize;
    uint64_t m_chunkRatio;
    parent_disk_ptr_t m_parent;
    boost::shared_ptr<region::CVhdxBat> m_bat;
    boost::shared_ptr<region::CVhdxStorageAllocator> m_storage;
    boost::shared_ptr<region::CVhdxSectorBitmapCache> m_cache;
};

}  // namespace disklib::vhdx::data
