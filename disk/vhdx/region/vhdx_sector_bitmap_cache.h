#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <vector>

#include "disk/vhdx/base/vhdx_partition.h"
#include "disk/vhdx/region/vhdx_bat.h"
#include "threads/synch/stack_lock.h"

namespace disklib::vhdx::region {

// One cached sector bitmap block.
struct SVhdxBitmapCacheEntry {
    static constexpr uint32_t kBlockSize = 1048576;

    uint64_t chunk = 0;
    uint32_t hits = 1;
    uint64_t fileOffset = 0;
    std::vector<uint8_t> bits = std::vector<uint8_t>(kBlockSize);
    bool dirty = false;
};

// Whether a sector of a differencing disk is in the file (bit set) or left to the parent, one bit
// per sector in the 1 MiB bitmap block of its chunk, least significant bit first. Keeps up to eight
// blocks, evicting the least used; changed blocks reach the file at a flush or an eviction.
// A bitmap block goes to the file in place, outside the log, and a set bit makes the child read its
// own sector instead of the parent's: the sectors' data must be durable first, or a crash could keep
// the bits and lose the data, and the sector would read zeros. So the file (durable, a partition
// whose Flush makes everything written before it durable) is flushed once before the first dirty
// block of a flush or an eviction is written.
// Asynchronous reads look sectors up without the disk object's exclusive lock, so the cache guards
// itself with its own mutex, marked while held: loads and flushes read and write the file under it.
class CVhdxSectorBitmapCache {
public:
    static constexpr size_t kMaxEntries = 8;

    CVhdxSectorBitmapCache(boost::shared_ptr<CVhdxBat> bat, base::partition_ptr_t payload, bool readOnly,
                           base::partition_ptr_t durable = nullptr);
    // Flushes a writable cache; a failure there is logged (the disk flushes before it closes).
    virtual ~CVhdxSectorBitmapCache();

    bool IsSectorPresent(uint64_t sector);
    void SetSectorPresent(uint64_t sector);
    // The chunk's bitmap entry, which must be present with an offset.
    SVhdxBatEntry GetBATEntryCheck(uint64_t chunk) const;
    void FlushCache();
    // A block made partially present reads as absent everywhere until written: its slice of the
    // chunk's bitmap, [byteOffset, byteOffset + length), is cleared in a cached copy too.
    void ClearCachedSlice(uint64_t chunk, uint32_t byteOffset, uint32_t length);

    size_t GetCachedCount() const;

private:
    using entry_ptr_t = boost::shared_ptr<SVhdxBitmapCacheEntry>;

    entry_ptr_t FindOrLoad(uint64_t sector, bool& cached);  // under the mutex
    entry_ptr_t LoadBitmapBlock(uint64_t fileOffset, uint64_t chunk);
    void FlushBitmapBlock(size_t position);
    void MakeDataDurable();  // under the mutex

    boost::shared_ptr<CVhdxBat> m_bat;
    std::vector<entry_ptr_t> m_entries;
    base::partition_ptr_t m_payload;
    base::partition_ptr_t m_durable;
    bool m_readOnly;
    mutable synch::stack_mutex_t m_mutex{"VHDX sector bitmap cache"};
};

}  // namespace disklib::vhdx::region
