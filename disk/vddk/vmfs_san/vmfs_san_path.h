#pragma once

#include <string>
#include <vector>

#include "disk/vddk/vmfs_san/vmfs_block_map.h"

namespace disklib::vmfs_san {

// What a "vmfssan://" path carries: the datastore's extent devices in document order, the block
// map read from the file the specification names, and whether reads go asynchronously.
struct SVmfsSanSpec {
    std::vector<std::string> extents;
    DiskBlockInfo::ptr_t blockMap;
    bool isAsyncRwModeEnabled = false;
};

bool IsVmfsSanPath(const std::string& path);
std::string MakeVmfsSanPrefix();
bool IsVmfsSanType(const std::string& typeName);
// Fails with the cause and "DiskLib: failed to parse vmfs san path '%1'.".
SVmfsSanSpec ParseVmfsSanSpec(const std::string& path);

// The largest block-map file read: the file comes from outside, and one far larger than any real
// map would only exhaust memory.
inline constexpr uint64_t kMaxBlockMapFileSize = 256ull << 20;

}  // namespace disklib::vmfs_san
