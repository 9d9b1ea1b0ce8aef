#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <vector>

#include "disk/vhdx/base/vhdx_partition.h"
#include "disk/vhdx/region/vhdx_bat.h"
#include "disk/vhdx/region/vhdx_storage.h"

namespace disklib::vhdx::utils {

// Changes the number of BAT entries of a writable file: claims the BAT's new area, moves whatever
// lies in it (the log, the metadata region, payload and bitmap blocks) to new space at the end of
// the file, then resizes the BAT. Runs under the disk object's exclusive lock; no lock of its own.
class CVhdxResizer {
public:
    CVhdxResizer(base::partition_ptr_t data, boost::shared_ptr<region::CVhdxBat> bat,
                 boost::shared_ptr<region::CVhdxStorageAllocator> storage, uint64_t blockSize,
                 uint64_t chunkRatio, bool fixed);

    void AddRelocatablePartition(boost::shared_ptr<base::IVhdxRelocatablePartition> partition);
    // The virtual size item is the caller's to write.
    void Resize(uint64_t newVirtualSize);

private:
    void RelocateIntersectingPartitions(uint64_t batLength);
    void MoveBlocksOutOfBatArea(uint64_t batLength, uint64_t payloadCount, uint64_t bitmapCount);
    void AllocateAllPayloadBlocks(uint64_t dataBlocks);
    bool InBatArea(uint64_t offset, uint64_t length, uint64_t batLength) const;

    base::partition_ptr_t m_data;
    boost::shared_ptr<region::CVhdxBat> m_bat;
    boost::shared_ptr<region::CVhdxStorageAllocator> m_storage;
    uint64_t m_blockSize;
    uint64_t m_chunkRatio;
    bool m_fixed;
    std::vector<boost::shared_ptr<base::IVhdxRelocatablePartition>> m_partitions;
    uint64_t m_batOffset = 0;
};

}  // namespace disklib::vhdx::utils
