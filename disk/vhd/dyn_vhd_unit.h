#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/text/str.h"
#include "disk/vhd/dyn_vhd_block.h"
#include "disk/vhd/vhd_bat.h"
#include "disk/vhd/vhd_dyn_header.h"
#include "disk/vhd/vhd_extent.h"
#include "disk/vhd/vhd_footer.h"
#include "disk/vhd/vhd_unit.h"
#include "fs/filesys/filesys_browser.h"
#include "threads/synch/critical_section.h"

namespace disklib::vhd::dyn {

// A dynamic (type 3) or differencing (type 4) VHD file: footer, dynamic header, BAT, extents and a
// cache of sector bitmaps. Positions in the BAT and in the extents are unit-wide: extent e holds
// [start, end) of them, and position p of it is at offset p - start of its file.
//
// Threads: reads may come from several threads at once (under the disk's lock, shared), writes and
// the changes of the unit's shape one at a time (under it, exclusive). m_ioLock guards the extents,
// the BAT and the footer where a write changes them; m_cacheLock guards the block cache. Both are
// recursive; the I/O lock is taken first. Reads of the unit's data take neither: the file objects
// read at their own offsets. A bitmap is read into the cache without the cache lock, and nothing
// under either lock waits for another thread.
class CDynVhdUnit : public IVhdUnit {
public:
    static constexpr uint64_t kCacheLimit = 0x100000;
    // The limit the units use from now on (kCacheLimit unless a test sets a smaller one, so that the
    // cache empties often); returns the previous one.
    static uint64_t SetCacheLimit(uint64_t bytes) noexcept;
    // Bytes a cached block is accounted besides its bitmap.
    static constexpr uint64_t kCachedBlockOverhead = 56;

    CDynVhdUnit(filesys::filesys_browser_ptr_t browser, filesys::filesys_object_ptr_t file,
                const std::wstring& path);
    // Writes back what Flush would; a failure is logged.
    ~CDynVhdUnit() override;

    boost::shared_ptr<SVhdUnitInfo> GetUnitInfo() override;
    std::string DumpInfo() override;
    uint64_t GetSize() override { return m_virtualSize; }
    uint32_t Read(uint64_t offset, void* buffer, uint32_t length, CVhdSectorMap* map) override;
    uint32_t ReadAsync(uint64_t offset, void* buffer, uint32_t length, CVhdSectorMap* map,
                       const vhd_async_task_ptr_t& task) override;
    uint32_t Write(uint64_t offset, const void* data, uint32_t length) override;
    void ChangeLayout(const detail::vhd_scheme_ptr_t& scheme) override;
    std::string GetName() override { return m_file->ToString(); }
    std::wstring GetFileName() override { return m_fileName; }
    vhd_creation_spec_t GetScheme() override;
    uint32_t GetBlockCount() override { return m_batEntries; }
    uint64_t GetBlockOffset(uint64_t block) override { return m_bat->GetBlockOffset(block); }
    uint64_t GetBlockDataOffset(uint64_t block) override { return GetBlockOffset(block) + m_bitmapSize; }
    uint64_t GetBlockSize() override { return m_blockSize; }
    uint64_t GetBatEnd() override;
    uint32_t GetSectorBitmapSize() override { return m_bitmapSize; }
    void ResizeUnit(uint64_t newSize) override;
    void SetAllocateOnZeroWrite(bool value) override { m_allocateOnZeroWrite = value; }
    bool IsAllocateOnZeroWrite() override { return m_allocateOnZeroWrite; }
    util::CRangeSet GetEffectiveCoverage() override;
    // The changed byte ranges of this file by its change-tracking files, ending with everything past
    // the size they tracked; empty when the parameters do not name the file or say it is unchanged.
    util::CRangeSet GetCtpChangedRanges(
        const boost::shared_ptr<ctk::spec::CHvDiskCtkParams>& params) override;
    // Virtual-disk regions as ranges of the file's block data (after each block's sector bitmap);
    // pieces in unallocated blocks have no place in the file and are left out.
    util::CRangeSet RemapRegions(const util::CRangeSet& regions) override;
    // The virtual-disk ranges of the allocated blocks, normalised.
    util::CRangeSet GetAllocatedRanges();
    std::wstring GetFullPath() override { return m_fullPath; }
    void UpdateCtkMatrix(const ctk::CBlocksBitMaskRangeMarker::ptr_t& marker,
                         const boost::shared_ptr<ctk::spec::CVhdFileCtkParams>& params,
                         const boost::shared_ptr<io::CCoutMultiplexor>& notifier) override;
    void MarkAllocatedBlocks(const ctk::CBlocksBitMaskRangeMarker::ptr_t& marker) override;
    void Flush() override;

    uint32_t GetDiskType() const { return m_diskType; }
    const std::wstring& GetParentPath() const { return m_parentPath; }
    const std::wstring& GetParentRelativePath() const { return m_parentRelativePath; }
    const std::vector<vhd_extent_ptr_t>& GetExtents() const { return m_extents; }

    // The bytes of a block's sector bitmap: one bit per sector, in whole sectors.
    static uint32_t CalcSectorBitmapSize(uint32_t blockSize);
    // Appends the runs of allocated blocks, expressed in blocks of blockSize.
    void GetLayout(std::vector<CBatTab::run_t>& out, uint64_t blockSize);
    // Gives every unallocated block of the scheme's layout a place from footerPosition on, each
    // bitmap and block after the one before; newFooterPosition is the end of the last. False when
    // nothing was to be allocated. The layout comes from backup metadata: an index outside the BAT
    // fails before the file is touched, and a place the BAT cannot express fails too.
    static bool AllocateLayoutBlocks(uint32_t bitmapSize, uint64_t blockSize,
                                     const detail::vhd_scheme_ptr_t& scheme, uint64_t footerPosition,
                                     uint64_t& newFooterPosition, CBatTab& bat);
    // Moves the terminal footer to the end of the blocks area and sizes the file to end there;
    // footerPosition is that end.
    void Compact(uint64_t& footerPosition);
    // Grows the file from the footer at footerPosition to newFooterPosition + 512 for the blocks
    // bat gives places there, saves bat as the file's table and ends the file with the footer.
    void ExpandExtent(uint64_t footerPosition, uint64_t newFooterPosition, const CBatTab& bat);
    // Writes the footer at the end of the blocks area and cuts the file after it.
    void SaveTerminalFooter();
    void DisableFooterRepair();
    bool IsFooterRepairOnClose() const { return m_repairFooterOnClose; }
    // Asks the destructor to save the terminal footer.
    void EnableFooterRepair() { m_repairFooterOnClose = true; }
    uint64_t GetCacheBytes() const { return m_cacheBytes; }
    size_t GetCachedBlockCount() const { return m_cache.size(); }

private:
    void ReadParentLocators();
    // After an open from the footer copy at offset 0: a writable unit writes its end footer again.
    void RepairEndFooter();
    // After an open that found the copy at offset 0 damaged or stale: a writable unit writes it again.
    void RepairFooterCopy();
    void LoadExtents(const detail::vhd_footer_t& baseFooter);
    // The block's cached bitmap; empty when it is not allocated and allocate is false.
    dyn_block_ptr_t GetBlock(uint32_t index, bool allocate);
    // The cached bitmap of an allocated block, read into the cache without the cache lock held.
    dyn_block_ptr_t AddCacheBlock(uint32_t index);
    // Writes every dirty bitmap and waiting table entry back (WriteBackDescriptions; a failure
    // reaches the caller), then empties the cache.
    void ClearCache();
    // When a bitmap is dirty or a table entry waits: makes every extent durable first, then writes
    // the bitmaps and the table sectors of the waiting entries. Under the cache lock.
    void WriteBackDescriptions();
    void AddImageBlock(uint32_t index);
    // Writes the on-disk sector of the BAT that holds the entry.
    void SaveBatSector(uint32_t index);
    // Where the last block ends (or the table, when nothing is allocated): the terminal footer's place.
    uint64_t GetBlocksAreaEnd() const;
    // Compaction and layout change work on the base file alone; a unit spread over extent files is
    // refused rather than cut.
    void RequireSingleFile(const char* operation) const;
    // The base file's size changed: block lookup goes by the extent's recorded end.
    void RefreshBaseExtent();
    // Every fsync of the unit: a failure is kept, and RequireNoFailedFlush refuses every later write
    // and flush with it.
    void SyncFile(const filesys::filesys_object_ptr_t& file);
    void RequireNoFailedFlush() const;
    uint32_t ReadSectors(uint64_t offset, uint8_t* buffer, uint32_t length, CVhdSectorMap* map,
                         const vhd_async_task_ptr_t& task);

    bool m_allocateOnZeroWrite = false;
    bool m_repairFooterOnClose = false;
    // Set at open when the footer copy at offset 0 is damaged or disagrees with the one taken.
    bool m_repairCopy = false;
    // Set by SyncFile under the unit's lock or the cache lock; read by any thread.
    std::atomic<bool> m_flushFailed{false};
    uint32_t m_diskType = 0;
    uint64_t m_virtualSize = 0;
    uint64_t m_batOffset = ~uint64_t{0};
    uint32_t m_batEntries = 0;
    bat_ptr_t m_bat;
    uint32_t m_blockSize = 0;
    uint32_t m_bitmapSize = 0;
    uint32_t m_sectorsPerBlock = 0;
    filesys::filesys_browser_ptr_t m_browser;
    filesys::filesys_object_ptr_t m_file;
    std::wstring m_fileName;
    std::wstring m_fullPath;
    std::wstring m_parentPath;
    std::wstring m_parentRelativePath;
    std::wstring m_parentName;
    std::wstring m_parentAbsoluteLocator;
    std::vector<vhd_extent_ptr_t> m_extents;
    uint64_t m_cacheBytes = 0;
    // Counts the emptyings of the cache, so that a bitmap read without the cache lock is known to
    // have raced one.
    uint64_t m_cacheGeneration = 0;
    std::map<uint32_t, dyn_block_ptr_t> m_cache;
    // The table sectors (index / kEntriesPerSector) whose entries name blocks made since the last
    // flush: written by WriteBackDescriptions. Changed under the cache lock (and the I/O lock).
    static constexpr uint32_t kEntriesPerSector = 128;
    std::set<uint32_t> m_pendingBatSectors;
    detail::vhd_footer_ptr_t m_footer;
    boost::shared_ptr<CDynVhdHdr> m_header;
    boost::shared_ptr<synch::CCriticalSection> m_cacheLock;
    boost::shared_ptr<synch::CCriticalSection> m_ioLock;
};

}  // namespace disklib::vhd::dyn

namespace disklib::vhd {

// Opens a VHD file as a fixed or dynamic unit by the disk type of its footer (the copy at 0 when the
// end copy is damaged).
vhd_unit_ptr_t OpenVhdUnit(const filesys::filesys_browser_ptr_t& browser, const std::wstring& path);
// The path resolved through the library context's prefixes, opened through a host browser over its
// folder (readOnly as the browser's mode).
vhd_unit_ptr_t OpenVhdUnitByPath(const util::str_t& path, bool readOnly);

}  // namespace disklib::vhd
