#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disk/emulation/lvm/dm_config.h"

namespace disklib::lin::lvm {

// How a segment maps its extents; the texts are those of the "type" key.
enum class ESegmentType : int32_t {
    Striped = 0,
    Mirror = 1,
    Cache = 2,
    CachePool = 3,
    ThinPool = 4,
    Thin = 5,
    Snapshot = 6
};

// Exact, case-sensitive; any other text fails with "Unexpected mapping type: [%1].".
ESegmentType SegmentTypeFromString(const std::string& text);
// A value outside the enumeration gives "unknown <n>".
std::string SegmentTypeToString(ESegmentType type);

// One segment of a logical volume: a handle on its section of the metadata tree, which holds all
// its fields. Used by one thread at a time, like the tree.
class CSegmentMeta {
public:
    explicit CSegmentMeta(config::CDmConfigNode::ptr_t node);

    // A new section "segment", in no volume yet: one stripe on the named physical volume.
    static CSegmentMeta CreateLinear(const std::string& pvName, uint64_t firstPhysicalExtent,
                                     uint64_t firstLogicalExtent, uint64_t extentCount);
    // Appends the section to a logical volume's section; a child of the same name is refused.
    void AddTo(config::CDmConfigNode& logicalVolume) const;

    uint64_t GetStartExtent() const;
    uint64_t GetExtentCount() const;
    // "stripe_size" in bytes.
    uint64_t GetStripeSize() const;
    ESegmentType GetType() const;
    // Appends the volumes the segment's data lies on, each with the first extent used there.
    void EnumDependencies(std::vector<config::SVolumeExtent>& dependencies) const;
    void EnumDependencyGroupsForThinPool(config::SVolumeExtent& metadata, config::SVolumeExtent& pool) const;

    const config::CDmConfigNode::ptr_t& GetNode() const { return m_node; }

private:
    config::CDmConfigNode::ptr_t m_node;
};

// A count of 512-byte sectors read from metadata, in bytes; a negative count or one whose bytes do
// not fit 64 bits fails, naming the key.
uint64_t SectorsToBytes(int64_t sectors, const std::string& key);

}  // namespace disklib::lin::lvm
