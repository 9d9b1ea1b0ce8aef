#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <span>
#include <vector>

#include "core/guid/guid.h"

namespace disklib::vmfs_san {

// The virtual-disk bytes [diskOffset, diskOffset + blockCount x block size) lie contiguously on
// the extent's device from lunOffset on. Kept exactly as stored: 20 bytes, no padding.
#pragma pack(push, 1)
struct DiskBlockRun {
    uint32_t blockCount;
    uint64_t diskOffset;
    uint64_t lunOffset;
};
#pragma pack(pop)
static_assert(sizeof(DiskBlockRun) == 20);

struct DiskBlockExtent {
    std::vector<DiskBlockRun> runs;
    guid::guid_t lvid;
};

// The block map of a virtual disk on a VMFS datastore, parsed from the binary file another
// component writes. The file is untrusted: every count is checked against the bytes left before
// anything is reserved, and every byte range is checked not to pass the 64-bit offsets. Order,
// overlap, zero counts and a disk size that differs from the runs are allowed.
struct DiskBlockInfo {
    using ptr_t = boost::shared_ptr<DiskBlockInfo>;

    std::vector<DiskBlockExtent> extents;
    uint64_t diskSize = 0;
    uint32_t blockSize = 0;

    static constexpr uint64_t kBeginMagic = 0x2a2df3cf1b66a301ull;
    static constexpr uint64_t kEndMagic = 0x8b24c55ad5f15d53ull;

    // Fails with the cause and "DiskBlockInfo::Parse failed to parse disk mapping from binary
    // format".
    static ptr_t Parse(std::span<const uint8_t> file);
};

// The LVID from its 16 bytes as the block-map file stores them, and as a VMFS volume header does.
guid::guid_t LvidFromBlockMapBytes(const uint8_t* bytes);
guid::guid_t LvidFromHeaderBytes(const uint8_t* bytes);

}  // namespace disklib::vmfs_san
