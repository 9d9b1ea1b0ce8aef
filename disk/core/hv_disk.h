#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <string>

#include "core/util/range_set.h"
#include "disk/core/disk.h"

namespace disklib {

// What a Hyper-V image disk reports of its geometry; type is "Fixed" or "Dynamic".
struct SHvDiskProps {
    uint32_t logicalSectorSize = 512;
    uint32_t physicalSectorSize = 512;
    uint64_t size = 0;
    std::string type;
};

// Byte ranges of each file of an image chain (by its full path) that a caller must re-read because
// auto-recovery data lands on them.
using auto_recovery_extent_map_t = std::map<std::wstring, util::CRangeSet>;

class IHvDiskSpecificProps {
public:
    virtual ~IHvDiskSpecificProps() = default;
    // Adds the re-read ranges of every file; a file already in the map keeps its ranges.
    virtual void FillAutoRecoveryChangesExtentMap(auto_recovery_extent_map_t& map) = 0;
    virtual SHvDiskProps GetDiskProps() = 0;
};

// A disk served from Hyper-V image files (VHD, VHDX). Held through boost::shared_ptr; each
// implementation says which calls may run in parallel.
class IHvDisk : public io::disk::flushable_disk_t, public IHvDiskSpecificProps {
public:
    using ptr_t = boost::shared_ptr<IHvDisk>;
};

}  // namespace disklib
