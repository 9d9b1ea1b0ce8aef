#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "core/text/str.h"
#include "disk/vhd/vhd_creation_settings.h"
#include "disk/vhd/vhd_extent.h"
#include "disk/vhd/vhd_footer.h"
#include "disk/vhd/vhd_unit.h"
#include "fs/filesys/filesys_browser.h"
#include "posix/files/posix_file.h"
#include "threads/synch/critical_section.h"

namespace disklib::vhd::fixed {

// A fixed VHD: the disk's bytes one to one followed by the footer, in one file or continued in extent
// files (.v01 to .v64) of which the last ends with a copy of the footer. Exists only fully opened.
// Threads: the transfers take no lock of the unit's (the file objects read and write at their own
// offsets, and writes come one at a time under the disk's lock); m_lock orders Flush and the resize
// of the files. Resize and layout change are ordered against I/O by the disk's lock.
class CFixedVhdUnit : public IVhdUnit {
public:
    CFixedVhdUnit(filesys::filesys_browser_ptr_t browser, filesys::filesys_object_ptr_t file,
                  const std::wstring& path);

    boost::shared_ptr<SVhdUnitInfo> GetUnitInfo() override;
    std::string DumpInfo() override;
    uint64_t GetSize() override { return m_size; }
    uint32_t Read(uint64_t offset, void* buffer, uint32_t length, CVhdSectorMap* map) override;
    uint32_t ReadAsync(uint64_t offset, void* buffer, uint32_t length, CVhdSectorMap* map,
                       const vhd_async_task_ptr_t& task) override;
    uint32_t Write(uint64_t offset, const void* data, uint32_t length) override;
    void ChangeLayout(const detail::vhd_scheme_ptr_t& scheme) override;
    std::string GetName() override { return m_file->ToString(); }
    std::wstring GetFileName() override { return m_fileName; }
    vhd_creation_spec_t GetScheme() override;
    uint32_t GetBlockCount() override { return 1; }
    uint64_t GetBlockOffset(uint64_t) override { return 0; }
    uint64_t GetBlockDataOffset(uint64_t) override { return 0; }
    uint64_t GetBlockSize() override { return m_size; }
    uint64_t GetBatEnd() override { return 0; }
    uint32_t GetSectorBitmapSize() override { return 0; }
    void ResizeUnit(uint64_t newSize) override;
    void SetAllocateOnZeroWrite(bool value) override { m_allocateOnZeroWrite = value ? 1 : 0; }
    bool IsAllocateOnZeroWrite() override { return m_allocateOnZeroWrite != 0; }
    util::CRangeSet GetEffectiveCoverage() override { return util::CRangeSet(); }
    util::CRangeSet GetCtpChangedRanges(const boost::shared_ptr<ctk::spec::CHvDiskCtkParams>&) override {
        return util::CRangeSet();
    }
    util::CRangeSet RemapRegions(const util::CRangeSet& regions) override;
    std::wstring GetFullPath() override { return m_path; }
    void UpdateCtkMatrix(const ctk::CBlocksBitMaskRangeMarker::ptr_t& marker,
                         const boost::shared_ptr<ctk::spec::CVhdFileCtkParams>& params,
                         const boost::shared_ptr<io::CCoutMultiplexor>& notifier) override;
    // The whole disk: a fixed file holds every block.
    void MarkAllocatedBlocks(const ctk::CBlocksBitMaskRangeMarker::ptr_t& marker) override {
        marker->MarkRange(0, m_size);
    }
    void Flush() override;

    const std::vector<vhd_extent_ptr_t>& GetExtents() const { return m_extents; }

private:
    enum class op_t { read, write };
    void DiscoverExtents();
    // Reads or writes [pos, pos + len) through the extents that hold it; with a task, reads are
    // started asynchronously. Returns the bytes done (or started).
    uint64_t ExtentIo(op_t op, uint64_t pos, uint8_t* buffer, uint64_t len, const vhd_async_task_ptr_t& task);
    uint32_t MaskedRead(uint64_t pos, void* buffer, uint32_t len, CVhdSectorMap* map,
                        const vhd_async_task_ptr_t& task);

    uint64_t m_size = 0;
    std::wstring m_fileName;
    std::wstring m_path;
    filesys::filesys_browser_ptr_t m_browser;
    filesys::filesys_object_ptr_t m_file;
    detail::vhd_footer_ptr_t m_footer;
    std::vector<vhd_extent_ptr_t> m_extents;
    int32_t m_allocateOnZeroWrite = 0;
    boost::shared_ptr<synch::CCriticalSection> m_lock;
};

// Told after each piece of zero-filling how many bytes were just written.
class IVhdCreationProgress {
public:
    virtual ~IVhdCreationProgress() = default;
    virtual void OnBytesWritten(uint64_t bytes) = 0;
};

// A zero-filled file of capacity bytes with the footer at its end; an old file at the path is
// truncated first, so nothing of it is left behind the footer. A refused open leaves the path as it
// was; any later failure leaves nothing there.
void CreateFixedVhd(const util::str_t& path, const vhd_creation_spec_t& spec, IVhdCreationProgress* progress);
// The data file without zero-filling (capacity + 512 bytes), the footer in path + ".footer"; a
// refused open leaves its path as it was, and any failure leaves neither file made here.
void CreateFixedVhdWithVoidFooter(const util::str_t& path, const vhd_creation_spec_t& spec);
// The disk and its footer as an in-memory sparse file.
filesys::filesys_object_ptr_t CreateFixedVhdInMemory(const util::str_t& path,
                                                     const vhd_creation_spec_t& spec);
// Writes count zero bytes from position 0, telling the sink after each piece.
void ZeroDiskContent(const posix::posix_file_ptr_t& file, uint64_t count, IVhdCreationProgress* progress);

// Cuts the range {offset, length} to the extent and gives true when they intersect; else leaves it.
bool ClipRangeToExtent(const CVhdExtent& extent, uint64_t& offset, uint64_t& length);

}  // namespace disklib::vhd::fixed
