/*
 * Resize works out the table geometry for the new virtual size and runs the other methods in a
 * fixed order: claim the area, clear it of partitions, then of payload and bitmap blocks, and last
 * resize the table. Partitions that may have to move must be registered through
 * AddRelocatablePartition beforehand. The table stays at its file offset, kept in m_batOffset for
 * the overlap tests. On a fixed disk, payload entries that are not fully present then get space.
 */
#include "disk/vhdx/utils/vhdx_resizer.h"

#include <algorithm>

#include "core/exc/runtime_exc.h"
#include "disk/vhdx/region/vhdx_region.h"

namespace disklib::vhdx::utils {
namespace {
constexpr uint64_t kResizeUnit = 1048576;
constexpr uint32_t kBatFlushEvery = 0x3fff;
}  // namespace

CVhdxResizer::CVhdxResizer(base::partition_ptr_t data, boost::shared_ptr<region::CVhdxBat> bat,
                           boost::shared_ptr<region::CVhdxStorageAllocator> storage, uint64_t blockSize,
                           uint64_t chunkRatio, bool fixed)
    : m_data(std::move(data)),
      m_bat(std::move(bat)),
      m_storage(std::move(storage)),
      m_blockSize(blockSize),
      m_chunkRatio(chunkRatio),
      m_fixed(fixed) {}

void CVhdxResizer::AddRelocatablePartition(boost::shared_ptr<base::IVhdxRelocatablePartition> partition) {
    m_partitions.push_back(std::move(partition));
}

bool CVhdxResizer::InBatArea(uint64_t offset, uint64_t length, uint64_t batLength) const {
    return base::RangesIntersect(offset, length, m_batOffset, batLength);
}

void CVhdxResizer::Resize(uint64_t newVirtualSize) {
    const auto geometry = region::CVhdxBat::CalculateGeometry(newVirtualSize, m_blockSize, m_chunkRatio);
    const auto batRegion = boost::dynamic_pointer_cast<region::CVhdxRegion>(m_bat->GetRegion());
    // Checked before any allocation, so a BAT backed by another kind of region is refused with
    // nothing moved.
    if (!batRegion) throw exc::runtime_exc_t("VHDX BAT region cannot be resized.");
    m_batOffset = batRegion->GetOffset();
    // Claimed ahead of the moves, which take their new space from the same allocator and must not
    // land in this area.
    m_storage->AllocateAt(m_batOffset, geometry.regionLength);
    RelocateIntersectingPartitions(geometry.regionLength);
    // The smaller count bounds the scan: growing from 512 to 1024 data blocks checks the 512
    // existing entries, shrinking to 256 checks the 256 that are kept.
    MoveBlocksOutOfBatArea(geometry.regionLength, std::min(geometry.dataBlocks, m_bat->GetDataBlockCount()),
                           std::min(geometry.bitmapBlocks, m_bat->GetBitmapBlockCount()));
    m_bat->Resize(geometry.regionLength, geometry.dataBlocks, geometry.bitmapBlocks);
    if (m_fixed) AllocateAllPayloadBlocks(geometry.dataBlocks);
    batRegion->Flush();
}

void CVhdxResizer::RelocateIntersectingPartitions(uint64_t batLength) {
    for (const auto& partition : m_partitions) {
        if (!partition->Intersects(m_batOffset, batLength)) continue;
        partition->Relocate(m_storage->Allocate(partition->GetSize()));
        partition->Flush();
    }
}

void CVhdxResizer::MoveBlocksOutOfBatArea(uint64_t batLength, uint64_t payloadCount, uint64_t bitmapCount) {
    std::vector<uint8_t> buffer(m_blockSize, 0);
    const auto move = [&](region::SVhdxBatEntry entry, uint64_t length) {
        m_data->Read(entry.GetFileOffset(), buffer.data(), static_cast<uint32_t>(length));
        const uint64_t to = m_storage->Allocate(length);
        m_data->Write(to, buffer.data(), static_cast<uint32_t>(length));
        // The entry is pointed at the copy only after the data is written there, and its state is
        // carried over.
        entry.Set(entry.GetState(), to);
    };
    for (uint64_t i = 0; i < payloadCount; ++i) {
        const region::SVhdxBatEntry entry = m_bat->GetDataEntry(i);
        const uint32_t state = entry.GetState();
        if ((state == region::VhdxBatFullyPresent || state == region::VhdxBatPartiallyPresent) &&
            InBatArea(entry.GetFileOffset(), m_blockSize, batLength))
            move(entry, m_blockSize);
    }
    // The buffer was sized for payload blocks, while a bitmap block takes 1 MiB whatever the block
    // size.
    if (buffer.size() < kResizeUnit) buffer.resize(kResizeUnit);
    for (uint64_t j = 0; j < bitmapCount; ++j) {
        const region::SVhdxBatEntry entry = m_bat->GetBitmapEntry(j);
        if (entry.GetState() == region::VhdxBatFullyPresent &&
            InBatArea(entry.GetFileOffset(), kResizeUnit, batLength))
            move(entry, kResizeUnit);
    }
    // Moved data is flushed before Resize goes on to resize and flush the table that refers to it.
    m_data->Flush();
}

void CVhdxResizer::AllocateAllPayloadBlocks(uint64_t dataBlocks) {
    uint32_t counter = 0;
    for (uint64_t i = 0; i < dataBlocks; ++i) {
        region::SVhdxBatEntry entry = m_bat->GetDataEntry(i);
        if (entry.GetState() == region::VhdxBatFullyPresent) continue;
        entry.Set(region::VhdxBatFullyPresent, m_storage->Allocate(m_blockSize));
        // Counts new allocations only: the flush comes at the 16384th, when the counter passes
        // 16383. A shorter remainder is left to the flush that ends Resize.
        if (++counter > kBatFlushEvery) {
            m_bat->GetRegion()->Flush();
            counter = 0;
        }
    }
}

}  // namespace disklib::vhdx::utils
