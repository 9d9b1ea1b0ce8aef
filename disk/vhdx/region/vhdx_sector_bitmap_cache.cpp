/*
 * Answers and updates per-sector presence bits by loading bitmap blocks through the payload
 * partition and keeping them in a short list. Lookups and sets share one path: the chunk's table
 * entry is checked, the list is searched, and on a miss the block is read, replacing another if
 * the list is full. A set changes memory only and marks the block dirty. The bits reach the file
 * on eviction, in FlushCache, or when a writable cache is destroyed, and both write paths flush
 * the sectors' data first.
 */
#include "disk/vhdx/region/vhdx_sector_bitmap_cache.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cstring>
#include <mutex>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "logging/log_section.h"

namespace disklib::vhdx::region {
namespace {

// A block of 1048576 bytes holds 8388608 bits, which is 2^23. The shift must agree with
// kBlockSize, or ByteOfSector could index past the block.
constexpr unsigned kSectorsPerChunkShift = 23;

// Drops the chunk number, then divides by eight. Sector 8388619 is bit 11 of chunk 1, so it gives
// byte 1 here and mask 8 from MaskOfSector.
uint32_t ByteOfSector(uint64_t sector) {
    return static_cast<uint32_t>((sector & ((1ull << kSectorsPerChunkShift) - 1)) >> 3);
}

uint8_t MaskOfSector(uint64_t sector) {
    return static_cast<uint8_t>(1u << (sector & 7));
}

}  // namespace

CVhdxSectorBitmapCache::CVhdxSectorBitmapCache(boost::shared_ptr<CVhdxBat> bat, base::partition_ptr_t payload,
                                               bool readOnly, base::partition_ptr_t durable)
    : m_bat(std::move(bat)),
      m_payload(std::move(payload)),
      m_durable(std::move(durable)),
      m_readOnly(readOnly) {}

// No exception may leave a destructor, so a failed flush ends in the log. A caller that must learn
// of the failure has to call FlushCache itself beforehand.
CVhdxSectorBitmapCache::~CVhdxSectorBitmapCache() {
    if (m_readOnly) return;
    try {
        FlushCache();
    } catch (const std::exception& e) {
        logging::dsk_section.Error("Failed to flush sector bitmaps cache on close.", e);
    }
}

SVhdxBatEntry CVhdxSectorBitmapCache::GetBATEntryCheck(uint64_t chunk) const {
    SVhdxBatEntry entry = m_bat->GetBitmapEntry(chunk);
    if (entry.GetState() == 0)
        throw exc::runtime_exc_t(
            "VHDx:CVhdxSectorBitmapCache.GetBATEntryCheck: Bitmap block for partially present payload block "
            "not "
            "present");
    // With a zero offset the block would be read from, and later written over, the very start of
    // the payload partition.
    if (entry.GetFileOffset() == 0)
        throw exc::runtime_exc_t(
            "VHDx:CVhdxSectorBitmapCache.GetBATEntryCheck: Bitmap block present but it's offset is zero");
    return entry;
}

CVhdxSectorBitmapCache::entry_ptr_t CVhdxSectorBitmapCache::FindOrLoad(uint64_t sector, bool& cached) {
    const uint64_t chunk = sector >> kSectorsPerChunkShift;
    // The table is consulted before the list, so the call fails for a chunk whose entry is not
    // present even if its block is cached.
    const SVhdxBatEntry bitmap = GetBATEntryCheck(chunk);
    cached = true;
    for (const auto& entry : m_entries)
        if (entry->chunk == chunk) return entry;
    cached = false;
    return LoadBitmapBlock(bitmap.GetFileOffset(), chunk);
}

bool CVhdxSectorBitmapCache::IsSectorPresent(uint64_t sector) {
    const std::lock_guard<synch::stack_mutex_t> lock(m_mutex);
    bool cached = false;
    const entry_ptr_t entry = FindOrLoad(sector, cached);
    // A freshly loaded block already starts at one hit, so the load itself is not counted again.
    // Sets leave the count alone.
    if (cached) ++entry->hits;
    return (entry->bits[ByteOfSector(sector)] & MaskOfSector(sector)) != 0;
}

void CVhdxSectorBitmapCache::SetSectorPresent(uint64_t sector) {
    const std::lock_guard<synch::stack_mutex_t> lock(m_mutex);
    bool cached = false;
    const entry_ptr_t entry = FindOrLoad(sector, cached);
    entry->bits[ByteOfSector(sector)] |= MaskOfSector(sector);
    entry->dirty = true;
}

CVhdxSectorBitmapCache::entry_ptr_t CVhdxSectorBitmapCache::LoadBitmapBlock(uint64_t fileOffset,
                                                                            uint64_t chunk) {
    auto entry = boost::make_shared<SVhdxBitmapCacheEntry>();
    entry->chunk = chunk;
    entry->fileOffset = fileOffset;
    try {
        // The read comes before any change to the list, so a failed read leaves the cached blocks
        // as they were.
        m_payload->Read(fileOffset, entry->bits.data(), SVhdxBitmapCacheEntry::kBlockSize);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to read sector bitmap block, block number = %1, offset = %2", chunk,
                              fileOffset, e);
    }
    if (m_entries.size() < kMaxEntries) {
        m_entries.push_back(entry);
        return entry;
    }
    size_t victim = 0;
    // The strict comparison keeps the earliest of equally used blocks: hits of 3, 1, 1 select
    // position 1.
    for (size_t i = 1; i < m_entries.size(); ++i)
        if (m_entries[i]->hits < m_entries[victim]->hits) victim = i;
    // The slot may be overwritten only after the old bits are written, or they would be lost. If
    // the flush or the write throws, the old block stays listed and dirty.
    if (m_entries[victim]->dirty) MakeDataDurable();
    FlushBitmapBlock(victim);
    m_entries[victim] = entry;
    return entry;
}

void CVhdxSectorBitmapCache::FlushBitmapBlock(size_t position) {
    SVhdxBitmapCacheEntry& entry = *m_entries[position];
    if (!entry.dirty) return;
    if (m_readOnly)
        throw exc::runtime_exc_t(
            "VHDx:CVhdxSectorBitmapCache::FlushBitmapBlock: Failed to flush bitmap block, file is read-only");
    m_payload->Write(entry.fileOffset, entry.bits.data(), SVhdxBitmapCacheEntry::kBlockSize);
    // Cleared only once the write has returned, so a block that failed is tried again by the next
    // flush.
    entry.dirty = false;
}

void CVhdxSectorBitmapCache::MakeDataDurable() {
    if (m_durable) m_durable->Flush();
}

void CVhdxSectorBitmapCache::FlushCache() {
    const std::lock_guard<synch::stack_mutex_t> lock(m_mutex);
    try {
        // One flush covers every dirty block of this call: a flush per written sector would cost
        // an fsync per write.
        if (std::any_of(m_entries.begin(), m_entries.end(), [](const entry_ptr_t& e) { return e->dirty; }))
            MakeDataDurable();
        for (size_t i = 0; i < m_entries.size(); ++i)
            FlushBitmapBlock(i);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("CVhdxSectorBitmapCache::FlushCache: Failed to flush sector bitmaps cache", e);
    }
}

void CVhdxSectorBitmapCache::ClearCachedSlice(uint64_t chunk, uint32_t byteOffset, uint32_t length) {
    const std::lock_guard<synch::stack_mutex_t> lock(m_mutex);
    for (const auto& entry : m_entries) {
        if (entry->chunk != chunk) continue;
        // The sum is taken in 64 bits so it cannot wrap, then cut to the block. Offset 1048000
        // with length 1000 ends at 1048576 and clears 576 bytes; an offset past the block clears
        // nothing.
        const uint32_t end =
            std::min<uint64_t>(uint64_t{byteOffset} + length, SVhdxBitmapCacheEntry::kBlockSize);
        if (byteOffset < end) std::memset(entry->bits.data() + byteOffset, 0, end - byteOffset);
    }
}

size_t CVhdxSectorBitmapCache::GetCachedCount() const {
    const std::lock_guard<synch::stack_mutex_t> lock(m_mutex);
    return m_entries.size();
}

}  // namespace disklib::vhdx::region
