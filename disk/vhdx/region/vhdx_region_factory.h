#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "disk/vhdx/base/vhdx_partition.h"
#include "disk/vhdx/region/vhdx_bat.h"
#include "disk/vhdx/region/vhdx_metadata.h"
#include "disk/vhdx/region/vhdx_region_table.h"

namespace disklib::vhdx::detail {
class CVhdxScheme;
}
namespace disklib::vhdx::utils {
class COffsetAllocator;
}

namespace disklib::vhdx::region {

// Where regions are cut from: the log's write partition of an open file, or the memory partition
// of a file being formatted.
struct SVhdxRegionHost {
    SVhdxRegionHost(boost::shared_ptr<CVhdxRegionTable> table, base::partition_ptr_t partition)
        : regionTable(std::move(table)), partition(std::move(partition)) {}

    boost::shared_ptr<CVhdxRegionTable> regionTable;
    base::partition_ptr_t partition;
};

boost::shared_ptr<CVhdxMetadata> FormatMetadataRegion(const SVhdxRegionHost& host,
                                                      const detail::CVhdxScheme& scheme,
                                                      utils::COffsetAllocator& allocator);
boost::shared_ptr<CVhdxBat> FormatBatRegion(const SVhdxRegionHost& host, const detail::CVhdxScheme& scheme,
                                            utils::COffsetAllocator& allocator);
// Loads the metadata and refuses a file that lacks an item the disk needs (the five every file
// has, and the parent locator of a differencing disk), naming the item.
boost::shared_ptr<CVhdxMetadata> LoadMetadataRegion(const SVhdxRegionHost& host);
boost::shared_ptr<CVhdxBat> LoadBatRegion(const SVhdxRegionHost& host, uint64_t chunkRatio,
                                          uint64_t dataBlocks, uint64_t bitmapBlocks,
                                          bool lastBitmapEntryDetached);

// The length of the BAT region the table names, which the opener sizes the disk against before the
// BAT is loaded; a table without a BAT region fails as LoadBatRegion does.
uint32_t BatRegionLength(const CVhdxRegionTable& table);

// What the metadata of a file says of its layout, checked against MS-VHDX's limits.
struct SVhdxGeometry {
    uint64_t blockSize = 0;
    uint64_t logicalSectorSize = 0;
    uint64_t physicalSectorSize = 0;
    uint64_t virtualSize = 0;
    uint64_t chunkRatio = 0;
    uint64_t dataBlocks = 0;
    uint64_t bitmapBlocks = 0;
};

// For the opener, right after the metadata load and before the BAT is sized from its region: a
// file whose values would divide by zero, overflow or reach past its BAT is refused here.
SVhdxGeometry CheckVhdxGeometry(const CVhdxMetadata& metadata, uint64_t batRegionLength, bool differencing);

}  // namespace disklib::vhdx::region
