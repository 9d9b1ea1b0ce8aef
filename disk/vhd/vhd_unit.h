#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "core/util/range_set.h"
#include "disk/ctk/params/hv_params.h"
#include "disk/ctk/range_marker.h"
#include "disk/vhd/vhd_creation_settings.h"
#include "disk/vhd/vhd_disk_async_io_task.h"
#include "disk/vhd/vhd_sector_map.h"

namespace io {
class CCoutMultiplexor;
}

namespace disklib::vhd {

// The description of one unit: disk type (2 fixed, 3 dynamic, 4 differencing), virtual size, the
// unit's path and, for a differencing unit, its parent's file name, absolute and relative paths.
struct SVhdUnitInfo {
    int32_t diskType = 0;
    uint64_t size = 0;
    std::wstring path;
    std::wstring parentFileName;
    std::wstring parentAbsolutePath;
    std::wstring parentRelativePath;
    // Apart, so that the chain tells a locator from the bare name: the header's parent name, and the
    // absolute locator alone (both empty where the file has none).
    std::wstring parentName;
    std::wstring parentAbsoluteLocator;
};

// One file of a VHD disk's chain (child first). Offsets and sizes are bytes; reads carry the
// request's sector map: a unit supplies only sectors whose bit is clear, and a unit that may have a
// parent sets the bits of what it supplied. Held through boost::shared_ptr; the disk's lock orders
// the calls that change a unit (resize, layout change) against I/O.
class IVhdUnit {
public:
    virtual ~IVhdUnit() = default;

    virtual boost::shared_ptr<SVhdUnitInfo> GetUnitInfo() = 0;
    virtual std::string DumpInfo() = 0;
    virtual uint64_t GetSize() = 0;
    // The bytes supplied; a map may be null (every sector wanted).
    virtual uint32_t Read(uint64_t offset, void* buffer, uint32_t length, CVhdSectorMap* map) = 0;
    // As Read, counting the sectors whose asynchronous read was started as supplied.
    virtual uint32_t ReadAsync(uint64_t offset, void* buffer, uint32_t length, CVhdSectorMap* map,
                               const vhd_async_task_ptr_t& task) = 0;
    virtual uint32_t Write(uint64_t offset, const void* data, uint32_t length) = 0;
    virtual void ChangeLayout(const detail::vhd_scheme_ptr_t& scheme) = 0;
    virtual std::string GetName() = 0;
    virtual std::wstring GetFileName() = 0;
    virtual vhd_creation_spec_t GetScheme() = 0;
    virtual uint32_t GetBlockCount() = 0;
    virtual uint64_t GetBlockOffset(uint64_t block) = 0;
    virtual uint64_t GetBlockDataOffset(uint64_t block) = 0;
    virtual uint64_t GetBlockSize() = 0;
    virtual uint64_t GetBatEnd() = 0;
    virtual uint32_t GetSectorBitmapSize() = 0;
    virtual void ResizeUnit(uint64_t newSize) = 0;
    virtual void SetAllocateOnZeroWrite(bool value) = 0;
    virtual bool IsAllocateOnZeroWrite() = 0;
    virtual util::CRangeSet GetEffectiveCoverage() = 0;
    virtual util::CRangeSet GetCtpChangedRanges(
        const boost::shared_ptr<ctk::spec::CHvDiskCtkParams>& params) = 0;
    virtual util::CRangeSet RemapRegions(const util::CRangeSet& regions) = 0;
    virtual std::wstring GetFullPath() = 0;
    // Marks what changed in this file since the last backup: by its change-tracking files when the
    // parameters name them, else every block that may hold data. params and notifier may be empty.
    virtual void UpdateCtkMatrix(const ctk::CBlocksBitMaskRangeMarker::ptr_t& marker,
                                 const boost::shared_ptr<ctk::spec::CVhdFileCtkParams>& params,
                                 const boost::shared_ptr<io::CCoutMultiplexor>& notifier) = 0;
    // Marks every block that may hold data.
    virtual void MarkAllocatedBlocks(const ctk::CBlocksBitMaskRangeMarker::ptr_t& marker) = 0;
    // Makes what was written durable: cached metadata written back, then the file flushed. A failure
    // reaches the caller.
    virtual void Flush() = 0;
};

using vhd_unit_ptr_t = boost::shared_ptr<IVhdUnit>;

}  // namespace disklib::vhd
