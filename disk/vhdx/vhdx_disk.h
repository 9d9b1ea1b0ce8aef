#pragma once

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "disk/core/async_io_disk.h"
#include "disk/core/hv_disk.h"
#include "disk/core/item_with_backup_meta.h"
#include "disk/ctk/params/hv_params.h"
#include "disk/vhdx/base/file_partition.h"
#include "disk/vhdx/data/vhdx_data_reader.h"
#include "disk/vhdx/data/vhdx_data_writer.h"
#include "disk/vhdx/data/vhdx_parent_disk.h"
#include "disk/vhdx/detail/vhdx_scheme.h"
#include "disk/vhdx/region/vhdx_bat.h"
#include "disk/vhdx/region/vhdx_header.h"
#include "disk/vhdx/region/vhdx_identifier.h"
#include "disk/vhdx/region/vhdx_log.h"
#include "disk/vhdx/region/vhdx_metadata.h"
#include "disk/vhdx/region/vhdx_region_factory.h"
#include "disk/vhdx/region/vhdx_region_table.h"
#include "disk/vhdx/region/vhdx_sector_bitmap_cache.h"
#include "disk/vhdx/region/vhdx_storage.h"
#include "disk/vhdx/utils/vhdx_ctk_tracker.h"
#include "disk/vhdx/utils/vhdx_resizer.h"
#include "fs/filesys/filesys_browser.h"
#include "threads/synch/rw_lock.h"

namespace io {
class CCoutMultiplexor;
}

namespace disklib::vhdx {

// "vhdx://" exactly, letter case counting.
bool IsVhdxPath(const std::string& path);
// "vhdx" in any letter case.
bool IsVhdxType(const std::string& type);

// One open VHDX file seen as a disk: its structures, its log, the payload reader and writer, and
// the parent of a differencing disk.
//
// Locking: a read-write lock that lets a writer in before readers that come after it (a stream of
// readers cannot starve writes), so no thread asks for it again while it holds it. Writes, flushes, resizes
// and the teardown of a close take it exclusively; reads, and the dispatch of asynchronous reads, take it
// shared (the BAT is only read, the sector bitmap cache and the log's pending sectors guard themselves, and
// the file object takes reads from several threads at once), and completions touch only the request objects.
// Nothing under the lock waits for another thread: the file objects' transfers wait for none, a dispatch only
// queues its pieces, and a piece that fails during it is told after it; the close lets its file go
// after the lock. Opening runs before the object is shared. A child takes its own lock before its
// parent's, never the other way.
class CVhdxDisk : public disklib::IHvDisk,
                  public backup::IItemWithBackupMeta,
                  public io::disk::IAsyncIoDisk,
                  public data::IVhdxParentDisk {
public:
    static constexpr uint64_t kFlushLimit = 1073741824;

    CVhdxDisk();
    ~CVhdxDisk() override;

    // The opener's entry: a "vhdx://" path, opened as a new disk.
    static boost::shared_ptr<CVhdxDisk> OpenDisk(const std::string& path, bool readOnly);
    // Opens this object over a plain host file.
    void OpenByPath(const std::wstring& path, bool readOnly, bool asyncIo = false);
    // Creates the file, or grows an existing one to the scheme's capacity; a smaller capacity leaves
    // the file as it is with a warning.
    static void ReserveBlocks(const std::wstring& path, const boost::shared_ptr<detail::CVhdxScheme>& scheme);
    // The core open: the browser is replaced by the retrying wrapper.
    void DiskOpen(filesys::filesys_browser_ptr_t& browser, const std::wstring& path);
    // The disk seen as a file object: sizes, reads, writes, resize and flush of the virtual disk.
    // Its Close leaves the disk open (the disk's own Close, CloseIfOpen and destruction close it),
    // which is why the disk hands out this object instead of being a file object itself.
    static filesys::filesys_object_ptr_t FileObjectOf(const boost::shared_ptr<CVhdxDisk>& disk);

    void DiskRead(uint64_t offset, void* buffer, uint64_t length) override;
    void DiskWrite(uint64_t offset, const void* data, uint64_t length);
    void DiskReadAsync(uint64_t offset, void* buffer, uint64_t length,
                       const base::async_request_ptr_t& request) override;
    uint64_t DiskSize() override;
    uint64_t DiskLogicalSectorSize();
    uint64_t DiskPhysicalSectorSize();
    uint64_t DiskBlockSize();
    uint64_t DiskChunkRatio();
    uint64_t DiskDataBlockCount();
    uint64_t DiskBitmapBlockCount();
    uint64_t DiskBATEntryCount();
    uint32_t DiskType();
    bool DiskHaveParent();
    // The descriptive services: each fails with its own "VHDx:CVhdxDisk.<name>: ..." text before the
    // disk is open (or its metadata loaded).
    vhdx_guid_t DiskPage83();
    boost::shared_ptr<CVhdxDisk> DiskParent();
    uint64_t IRBatOffset();
    uint32_t IRBatLength();
    uint64_t IRMetadataOffset();
    uint32_t IRMetadataLength();
    // Of the first disk of the chain, from this one, that is not differencing.
    uint64_t BaseDiskBlockSize();
    uint32_t BaseDiskType();
    // The whole chain's blocks in the base disk's block size and type (cached).
    boost::shared_ptr<detail::CVhdxScheme> DiskScheme();
    // Only the auto-recovery members' blocks, in this disk's block size and type.
    boost::shared_ptr<detail::CVhdxScheme> DiskAutoRecoveryScheme();
    // The report of the whole file; "" only returns it, "!" also prints it, any other destination is
    // a file that is written from its start and cut to the report's length (nothing of it is left
    // when it cannot be written whole); a destination that is a file of the chain refuses the report
    // and stays as it was.
    std::string DumpInfo(const std::wstring& destination);
    // The paths the chain's files were opened by, this disk's own first.
    std::vector<std::wstring> ChainPaths() const;
    cnt::CPropsDictionary::ptr_t ExportBackupMeta() override;
    void Close();
    void CloseIfOpen();
    std::string GetFileName();
    // The file name of the chain's base: the last disk reached through the open parents.
    std::string GetChainBaseFileName();
    boost::shared_ptr<region::CVhdxBat> GetBat() const { return m_bat; }
    // Marks the disk, and each parent, whose file name is in the list (letter case aside).
    void MarkAutoRecoveryMembers(const std::vector<std::wstring>& names);
    bool IsAutoRecoveryMember() const { return m_autoRecoveryMember; }
    // Element i of the vector stands for [i * granularity, (i + 1) * granularity): set to 1 where a
    // fully or partially present block covers it; nothing is cleared.
    void MarkPresentBlocks(std::vector<uint8_t>& marks, uint64_t granularity);
    uint64_t GetFileSize();
    void FileRead(uint64_t offset, void* buffer, uint32_t length);
    void FileWrite(uint64_t offset, const void* data, uint32_t length);
    boost::shared_ptr<region::CVhdxHeader> GetHeader() const { return m_header; }
    uint64_t GetFlushCounter() const { return m_flushCounterBytes; }

    // io::disk::disk_t
    void Read(io::stream_pos_t offset, size_t size, void* buffer) override { DiskRead(offset, buffer, size); }
    void Write(io::stream_pos_t offset, size_t size, const void* buffer) override {
        DiskWrite(offset, buffer, size);
    }
    io::stream_size_t GetDiskSize() override;
    std::string GetPath4Log() override;
    io::stream_size_t TryGetDiskSize() override;
    // Never fails for a failing change-tracking source: every block is then reported changed.
    io::ctk::ctk_tracker_cursor_t::ptr_t TryCreateTracker(
        io::stream_size_t diskSize, size_t blockSize, const io::ctk::ICtkSpec::ptr_t& spec,
        const io::ctk::tracker_context_ptr_t& context) override;
    // Byte ranges of this disk's file that changed outside every structure the format accounts for;
    // empty on any failure.
    io::disk::ranges_ptr_t TryCreateUnaccountedChangesMatrix(const io::ctk::ICtkSpec::ptr_t& spec) override;
    io::disk::disk_reader_ptr_t TryCreateReader(uint64_t, uint64_t, const boost::shared_ptr<void>&,
                                                uint64_t) override {
        return {};
    }
    void OnUpdateFailed(const synch::completion_port_ptr_t&) override {}
    void Resize(io::stream_size_t newSize) override;
    bool IsManualExpandRequired() override { return true; }
    uint32_t GetLogicalSectorSize() override { return static_cast<uint32_t>(DiskLogicalSectorSize()); }
    cnt::CBlocksBitMask::ptr_t TryCreateDefinedBlockMask(size_t) override { return {}; }
    // flushable_disk_t and IAsyncIoDisk
    void Flush() override;

    // IHvDiskSpecificProps
    // For every member below the auto-recovery members, the extents of its file that hold the
    // blocks those members changed; an entry already in the map stays.
    void FillAutoRecoveryChangesExtentMap(auto_recovery_extent_map_t& map) override;
    // The next write through this object keeps the header's DataWriteGuid.
    void ForcePreserveDataWriteGuid();
    // Opens a "<shadowSpec" path through a host browser with the caller's options and marks the
    // auto-recovery members.
    static boost::shared_ptr<CVhdxDisk> OpenVhdxFromShadowSpec(const std::string& path, bool readOnly,
                                                               bool noCache);
    // Both disks have the same size and data (each opened read-only).
    static bool CompareDisksContent(const std::string& path1, const std::string& path2);
    SHvDiskProps GetDiskProps() override;

    // IAsyncIoDisk
    uint32_t GetPreReadBufSize() override;
    size_t GetPreReadBufSizeFor(size_t requestedSize) override;
    uint32_t GetPreReadQueueDepth() override;
    bool IsAsyncIoEnabled() override;
    void ReadAsync(io::stream_pos_t offset, size_t size, void* buffer,
                   const io::disk::IAsyncIoTask::ptr_t& task) override;
    void WriteAsync(io::stream_pos_t offset, const buffers::CAnyBufferHolder::ptr_t& holder) override;

private:
    // Change tracking, each over the parent first so that the base disk is marked first.
    void MarkCtkFromBat(utils::CVhdxCtkTrackerBuilder& builder);
    void MarkCtkFromCache(const ctk::spec::CHvCtkCacheParams& params, utils::CVhdxCtkTrackerBuilder& builder);
    void MarkCtkFromCtpFiles(const boost::shared_ptr<ctk::spec::CHvDiskCtkParams>& params,
                             utils::CVhdxCtkTrackerBuilder& builder,
                             const boost::shared_ptr<io::CCoutMultiplexor>& notifier);
    util::CRangeSet CtpChangedFileRanges(const boost::shared_ptr<ctk::spec::CHvDiskCtkParams>& params);
    util::CRangeSet BatFileRanges();
    // [offset, offset + length) of the file; one that would reach past 2^64 comes from a damaged
    // BAT and fails.
    static util::rangeset_t FileRange(uint64_t offset, uint64_t length);

    void DiskOpenAt(filesys::filesys_browser_ptr_t& browser, const std::wstring& path,
                    std::set<std::wstring>& chain);
    void OpenParent(std::set<std::wstring>& chain);
    void CreateDataAccessors(bool readOnly, const boost::shared_ptr<base::CVhdxFilePartition>& file);
    boost::shared_ptr<region::CVhdxStorageMap> BuildStorageMap(uint64_t fileSize);
    void FlushLocked();
    util::CRangeSet ComputeAllocatedRanges();
    util::CRangeSet RemapOntoDisk(const util::CRangeSet& remap);
    void MarkChain(std::vector<uint8_t>& marks, uint64_t granularity, bool autoRecoveryOnly);
    boost::shared_ptr<detail::CVhdxScheme> MakeScheme(const std::vector<uint8_t>& marks, uint64_t blockSize,
                                                      uint32_t type);
    region::CVhdxRegionTableEntry& RegionEntry(const char* operation, const char* guid, const char* missing);
    void CheckMetadataLoaded(const char* operation) const;
    data::SVhdxDataRequest MakeRequest(uint64_t offset, const void* buffer, uint64_t length);

    boost::shared_ptr<region::CVhdxIdentifier> m_identifier;
    boost::shared_ptr<region::CVhdxHeader> m_header;
    boost::shared_ptr<region::CVhdxRegionTable> m_regionTable;
    boost::shared_ptr<region::CVhdxMetadata> m_metadata;
    boost::shared_ptr<region::CVhdxBat> m_bat;
    boost::shared_ptr<region::CVhdxLog> m_log;
    boost::shared_ptr<region::CVhdxSectorBitmapCache> m_bitmapCache;
    boost::shared_ptr<data::IVhdxDataWriter> m_writer;
    boost::shared_ptr<data::IVhdxDataReader> m_reader;
    boost::shared_ptr<utils::CVhdxResizer> m_resizer;
    uint64_t m_flushCounterBytes = 0;
    bool m_opened = false;
    bool m_metadataLoaded = false;
    bool m_readOnly = true;
    bool m_autoRecoveryMember = false;
    std::wstring m_path;
    filesys::filesys_browser_ptr_t m_browser;
    filesys::filesys_object_ptr_t m_file;
    base::partition_ptr_t m_regionPartition;
    region::SVhdxGeometry m_geometry;
    uint32_t m_diskType = 0;
    boost::shared_ptr<CVhdxDisk> m_parent;
    boost::shared_ptr<detail::CVhdxScheme> m_scheme;
    synch::CRwLock m_lock;

    class CFileFace;
};

// A new empty file of 32 MiB blocks; the capacity is rounded up to the logical sector size. Anything
// standing at the path refuses the creation (EEXIST) and stays as it is.
void CreateEmptyVhdx(const std::wstring& path, uint32_t type, uint64_t capacity);
void CreateEmptyVhdxWithSectors(const std::wstring& path, uint32_t type, uint64_t capacity,
                                uint32_t physicalSectorSize, uint32_t logicalSectorSize);

// The report of the file opened read-only (DumpInfo to the destination), or "" when it cannot be made
// (logged). A destination that refuses the report is logged, and the report returned.
std::string GetVhdxInfoText(const std::wstring& path, const std::wstring& destination);

// Installs the VHDX kind in the disk opener (once at start-up; tests may call it again).
void RegisterVhdxDiskKind();

}  // namespace disklib::vhdx
