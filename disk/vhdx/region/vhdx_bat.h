#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <vector>

#include "disk/vhdx/base/vhdx_partition.h"

namespace disklib::vhdx::detail {
class CVhdxScheme;
}
namespace disklib::vhdx::utils {
class COffsetAllocator;
}

namespace disklib::vhdx::region {

class CVhdxStorageMap;

// The table of a BAT region in memory, shared by the table and every entry reference. Each changed
// entry writes its 4 KiB page to the region at once.
class CVhdxBatData {
public:
    explicit CVhdxBatData(base::partition_ptr_t region);

    void Allocate();
    void Read();
    void Write();
    uint64_t GetEntryCapacity() const { return m_region->GetSize() / 8; }
    uint64_t GetEntry(uint64_t index) const;
    void SetEntry(uint64_t index, uint64_t value);
    void Resize(uint64_t newLength, uint64_t oldCount, uint64_t newCount);
    const base::partition_ptr_t& GetRegion() const { return m_region; }

private:
    const std::vector<uint64_t>& Table() const;

    base::partition_ptr_t m_region;
    boost::shared_ptr<std::vector<uint64_t>> m_table;
};

enum VhdxBatState : uint32_t {
    VhdxBatNotPresent = 0,
    VhdxBatUndefined = 1,
    VhdxBatZero = 2,
    VhdxBatUnmapped = 3,
    VhdxBatFullyPresent = 6,
    VhdxBatPartiallyPresent = 7
};

// One entry of the table. A reference without data is the detached last bitmap entry of a disk that
// is not differencing: it reads as not present and ignores changes.
struct SVhdxBatEntry {
    boost::shared_ptr<CVhdxBatData> data;
    uint64_t index = 0;
    uint32_t fallbackState = 0;

    uint32_t GetState() const;
    uint64_t GetFileOffset() const;
    void Set(uint32_t state, uint64_t fileOffset);
};

class CVhdxBat {
public:
    struct geometry_t {
        uint64_t dataBlocks = 0;
        uint64_t bitmapBlocks = 0;
        uint64_t regionLength = 0;
    };

    CVhdxBat(base::partition_ptr_t region, uint64_t chunkRatio, uint64_t dataBlocks, uint64_t bitmapBlocks,
             bool lastBitmapEntryDetached);
    virtual ~CVhdxBat() = default;

    static geometry_t CalculateGeometry(uint64_t virtualSize, uint64_t blockSize, uint64_t chunkRatio);

    void Read();
    void Write();
    SVhdxBatEntry GetEntry(uint64_t index) const;
    SVhdxBatEntry GetDataEntry(uint64_t block) const;
    SVhdxBatEntry GetBitmapEntry(uint64_t chunk) const;
    uint64_t GetDataBlockCount() const { return m_dataBlocks; }
    uint64_t GetBitmapBlockCount() const { return m_bitmapBlocks; }
    uint64_t GetChunkRatio() const { return m_chunkRatio; }
    const base::partition_ptr_t& GetRegion() const { return m_region; }

    void Resize(uint64_t newLength, uint64_t newDataBlocks, uint64_t newBitmapBlocks);
    void CreateNew(const detail::CVhdxScheme& scheme, utils::COffsetAllocator& allocator);
    void InitialValidation(uint32_t diskType) const;
    void FillStorageMap(CVhdxStorageMap& map, uint64_t blockSize) const;

private:
    uint64_t EntriesInUse(uint64_t dataBlocks, uint64_t bitmapBlocks) const;
    void ValidateBaseDisk() const;
    void ValidateDifferencingDisk() const;

    base::partition_ptr_t m_region;
    boost::shared_ptr<CVhdxBatData> m_data;
    bool m_lastBitmapDetached;
    uint64_t m_chunkRatio;
    uint64_t m_dataBlocks;
    uint64_t m_bitmapBlocks;
};

}  // namespace disklib::vhdx::region
