#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "disk/core/async_io_disk.h"
#include "disk/core/hv_disk.h"
#include "disk/core/item_with_backup_meta.h"
#include "disk/vhd/vhd_unit.h"
#include "fs/filesys/filesys_browser.h"
#include "fs/filesys/filesys_object.h"
#include "threads/synch/rw_lock.h"

namespace disklib::vhd {

// A VHD file and, for a differencing file, every parent down to the base, served as one disk: reads
// fall through from the child to its parents by the request's sector map, writes go to the child.
// Offsets and lengths are multiples of 512.
//
// Parents are found by the locators the child holds: first its relative locator joined to the
// child's folder with "\", then its absolute one. Chains made on Windows name parents with
// backslashes and "C:\" paths, which resolve here only through a shadow specification (a mapping
// browser) or a prefix registered with the library context; a chain made on this host names plain
// paths.
//
// Threads: m_lock (a writer goes before the readers that come after it, so no thread asks for it
// while it holds it) is taken shared by size queries, reads of both kinds and the change and layout
// queries, exclusively by writes, flushes and resize; units guard their own caches, and the file
// objects beneath take reads from several threads at once. Nothing under the lock waits for another
// thread: the file objects' transfers wait for none, and an asynchronous read only queues its pieces.
// The chain and the auto-recovery names never change after construction.
class CVhdDisk : public filesys::filesys_object_t,
                 public IHvDisk,
                 public backup::IItemWithBackupMeta,
                 public io::disk::IAsyncIoDisk {
public:
    using ptr_t = boost::shared_ptr<CVhdDisk>;
    static constexpr uint64_t kSectorSize = 512;
    static constexpr uint64_t kMaxDiskSize = 2199023255552;
    // A chain deeper than this is taken for a loop of parent locators.
    static constexpr size_t kMaxChainLength = 128;
    // The largest piece one unit call transfers; a whole number of sectors.
    static constexpr uint64_t kMaxTransferPiece = uint64_t{1} << 31;

    CVhdDisk(filesys::filesys_browser_ptr_t browser, const std::wstring& path);
    CVhdDisk(filesys::filesys_browser_ptr_t browser, const std::wstring& path,
             const std::vector<std::wstring>& autoRecoveryNames);

    size_t GetUnitCount() const { return m_units.size(); }
    vhd_unit_ptr_t GetUnit(size_t index) const { return m_units.at(index); }
    vhd_unit_ptr_t GetFirstUnit() const;
    vhd_unit_ptr_t GetBaseUnit() const;
    const std::wstring& GetPath() const { return m_path; }
    const std::vector<std::wstring>& GetAutoRecoveryNames() const { return m_autoRecoveryNames; }

    // The file-object face.
    uint64_t DoGetSize() override;
    uint32_t DoRead(uint64_t offset, void* buffer, uint32_t length) override;
    uint32_t DoWrite(uint64_t offset, const void* data, uint32_t length) override;
    bool DoClose() override { return true; }
    std::string ToString() const override;

    // The disk face. Requests of any size are served in pieces of at most kMaxTransferPiece.
    void Read(io::stream_pos_t offset, size_t size, void* buffer) override;
    void Write(io::stream_pos_t offset, size_t size, const void* buffer) override;
    io::stream_size_t GetDiskSize() override { return DoGetSize(); }
    std::string GetPath4Log() override;
    io::stream_size_t TryGetDiskSize() override;
    // A cursor over the blocks changed since the last backup, from the units' tables, a cached
    // matrix or the change-tracking files the specification names; a failing source gives a cursor
    // over every block and a "--ct:" notification. context is the caller's io::CCoutMultiplexor.
    io::ctk::ctk_tracker_cursor_t::ptr_t TryCreateTracker(
        io::stream_size_t diskSize, size_t blockSize, const io::ctk::ICtkSpec::ptr_t& spec,
        const io::ctk::tracker_context_ptr_t& context) override;
    // The changed ranges of the child's file that its own structures do not cover; empty on failure.
    io::disk::ranges_ptr_t TryCreateUnaccountedChangesMatrix(const io::ctk::ICtkSpec::ptr_t& spec) override;
    io::disk::disk_reader_ptr_t TryCreateReader(uint64_t, uint64_t, const boost::shared_ptr<void>&,
                                                uint64_t) override {
        return {};
    }
    void OnUpdateFailed(const synch::completion_port_ptr_t& port) override;
    void Resize(io::stream_size_t newSize) override;
    bool IsManualExpandRequired() override { return true; }
    uint32_t GetLogicalSectorSize() override { return kSectorSize; }
    cnt::CBlocksBitMask::ptr_t TryCreateDefinedBlockMask(size_t) override { return {}; }
    // Writes back what every unit caches and flushes its files; serves the file-object, disk and
    // asynchronous faces alike.
    void Flush() override;

    void FillAutoRecoveryChangesExtentMap(auto_recovery_extent_map_t& map) override;
    SHvDiskProps GetDiskProps() override;

    // Layout, auto-recovery and backup metadata.
    detail::vhd_scheme_ptr_t CollectLayout();
    // The diagnostic text; also printed ("!") or written to the file target (cut first, and nothing
    // of it left when it cannot be written whole), unless empty; a target that is one of the chain's
    // files refuses the text and stays as it was.
    std::string Dump(const std::wstring& target);
    // The paths the chain's files were opened by, the disk's own first.
    std::vector<std::wstring> UnitPaths() const;
    bool IsAutoRecoveryUnit(const vhd_unit_ptr_t& unit) const;
    util::CRangeSet EnumerateAutoRecoveryRegions();
    // Every unit that is not an auto-recovery unit gets the regions as ranges of its file; a path
    // already in the map keeps its ranges, so the child side wins.
    void RemapAutoRecoveryRegionsToBaseExtents(const util::CRangeSet& regions,
                                               auto_recovery_extent_map_t& map);
    detail::vhd_scheme_ptr_t CollectAutoRecoveryDeltaLayout();
    cnt::CPropsDictionary::ptr_t ExportBackupMeta() override;

    // The asynchronous face.
    uint32_t GetPreReadBufSize() override;
    size_t GetPreReadBufSizeFor(size_t requestedSize) override;
    uint32_t GetPreReadQueueDepth() override;
    bool IsAsyncIoEnabled() override;
    using filesys::filesys_object_t::ReadAsync;
    void ReadAsync(io::stream_pos_t offset, size_t size, void* buffer,
                   const io::disk::IAsyncIoTask::ptr_t& task) override;
    void WriteAsync(io::stream_pos_t offset, const buffers::CAnyBufferHolder::ptr_t& holder) override;

private:
    void UpdateMatrixFromCache(const ctk::spec::CHvCtkCacheParams& params,
                               const ctk::CBlocksBitMaskRangeMarker::ptr_t& marker);
    void UpdateMatrixFromCtpFiles(const boost::shared_ptr<ctk::spec::CHvDiskCtkParams>& params,
                                  const ctk::CBlocksBitMaskRangeMarker::ptr_t& marker,
                                  const boost::shared_ptr<io::CCoutMultiplexor>& notifier);
    void MarkAllocatedBlocks(const ctk::CBlocksBitMaskRangeMarker::ptr_t& marker);
    void OpenChain(filesys::filesys_browser_ptr_t browser);
    // Reads [offset, offset + length) through the chain; the lock is held by the caller.
    uint32_t ReadChain(uint64_t offset, void* buffer, uint32_t length, const vhd_async_task_ptr_t& task);

    std::wstring m_path;
    filesys::filesys_browser_ptr_t m_browser;
    std::vector<vhd_unit_ptr_t> m_units;
    std::vector<std::wstring> m_autoRecoveryNames;
    boost::shared_ptr<synch::CRwLock> m_lock;
};

// A VHD chain opened through a host browser on the path's folder; readOnly is the browser's mode.
CVhdDisk::ptr_t OpenVhdDisk(const std::string& path, bool readOnly);
// The same through unbuffered (direct) file objects.
CVhdDisk::ptr_t OpenVhdDiskNoCache(const std::string& path, bool readOnly);

// The dump of the VHD at path (opened read-only), written to the target as Dump writes it; empty text
// when it cannot be made (logged). A target that refuses the text is logged, and the text returned.
std::string DumpVhdInfo(const std::wstring& path, const std::wstring& target);
// Whether two VHD disks hold the same bytes; the first difference is logged with its offsets.
bool CompareDisksContent(const std::string& first, const std::string& second);

}  // namespace disklib::vhd
