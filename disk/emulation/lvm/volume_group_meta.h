#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "core/cnt/array.h"
#include "disk/emulation/lvm/dm_config.h"
#include "disk/emulation/lvm/lvm_uuid.h"
#include "disk/emulation/lvm/segment_meta.h"

namespace disklib::lin::lvm {

namespace detail {
class CMetaRegion;
}

// The records of an LVM2 volume group over its metadata tree. Each is a handle on sections of one
// tree and holds no copy of the data. The text counts sizes in 512-byte sectors; the accessors
// give "extent_size" and "pe_start" in bytes. No locks: a group's records are used by one thread
// at a time.

// One section inside "physical_volumes".
class CPhysicalVolumeMeta {
public:
    explicit CPhysicalVolumeMeta(config::CDmConfigNode::ptr_t node);

    // A new section, in no group yet.
    static CPhysicalVolumeMeta Create(const SLvmUuid& uuid, const std::string& name,
                                      const std::string& device, uint64_t deviceSize, uint64_t peStartBytes,
                                      uint64_t peCount);
    void AddTo(config::CDmConfigNode& physicalVolumes) const;

    std::string GetName() const;
    SLvmUuid GetUuid() const;
    std::string GetDevice() const;
    void SetDevice(const std::string& device);
    uint64_t GetDeviceSize() const;  // as stored
    void SetDeviceSize(uint64_t size);
    uint64_t GetPeStart() const;  // bytes
    void SetPeStart(uint64_t bytes);
    uint64_t GetPeCount() const;
    void SetPeCount(uint64_t count);

    const config::CDmConfigNode::ptr_t& GetNode() const { return m_node; }

private:
    config::CDmConfigNode::ptr_t m_node;
};

// One section inside "logical_volumes".
class CLogicalVolumeMeta {
public:
    explicit CLogicalVolumeMeta(config::CDmConfigNode::ptr_t node);

    static CLogicalVolumeMeta Create(const SLvmUuid& uuid, const std::string& name);
    void AddTo(config::CDmConfigNode& logicalVolumes) const;

    std::string GetName() const;
    SLvmUuid GetUuid() const;
    void SetUuid(const SLvmUuid& uuid);
    std::vector<std::string> GetStatus() const;
    bool HasStatus(const std::string& flag) const;
    bool IsVisible() const { return HasStatus("VISIBLE"); }
    // Appends the segment and counts it in "segment_count".
    void AddSegment(const CSegmentMeta& segment);
    void GetSegments(std::vector<CSegmentMeta>& segments) const;

    const config::CDmConfigNode::ptr_t& GetNode() const { return m_node; }

private:
    config::CDmConfigNode::ptr_t m_node;
};

// The metadata of one volume group: the tree and the group's section in it.
class CVolumeGroupMeta {
public:
    using ptr_t = boost::shared_ptr<CVolumeGroupMeta>;

    CVolumeGroupMeta(config::CDmConfig::ptr_t config, config::CDmConfigNode::ptr_t node);

    // A new group with seqno 1; an extent size of 0 or one that is not a multiple of 512 fails.
    static ptr_t Create(const std::string& name, const SLvmUuid& uuid, uint64_t extentSizeBytes);
    // The group of a stored text, or empty (with a warning in the log) when the text does not
    // parse or does not hold exactly one group.
    static ptr_t Parse(const cnt::byte_array_ptr& text);
    // The stored copy of the area with the greatest seqno (the first of equal ones), or empty.
    static ptr_t ReadLatest(const boost::shared_ptr<detail::CMetaRegion>& region);

    std::string GetName() const;
    SLvmUuid GetUuid() const;
    void SetUuid(const SLvmUuid& uuid);
    uint64_t GetSeqno() const;
    void SetSeqno(uint64_t seqno);
    uint64_t GetExtentSize() const;  // bytes, above 0
    void AddPhysicalVolume(const CPhysicalVolumeMeta& volume);
    void AddLogicalVolume(const CLogicalVolumeMeta& volume);
    void GetPhysicalVolumes(std::vector<CPhysicalVolumeMeta>& volumes) const;
    void GetLogicalVolumes(std::vector<CLogicalVolumeMeta>& volumes) const;
    // Raises the stored seqno by one, then prints the whole text with its terminating zero byte.
    cnt::byte_array_ptr Serialize();

    const config::CDmConfig::ptr_t& GetConfig() const { return m_config; }

private:
    config::CDmConfig::ptr_t m_config;
    config::CDmConfigNode::ptr_t m_node;
};

}  // namespace disklib::lin::lvm
