#include "disk/emulation/lvm/volume_group_meta.h"

#include <boost/make_shared.hpp>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "disk/emulation/lvm/meta_region.h"
#include "logging/log_section.h"

namespace disklib::lin::lvm {
namespace {

using config::CDmConfigNode;
using config::GetInt;
using config::GetString;
using config::SetInt;
using config::SetString;
using config::SetStringArray;

constexpr uint64_t kMetaSectorSize = 512;

// The section of the given name under the group, created when missing.
CDmConfigNode::ptr_t GroupList(CDmConfigNode& group, const std::string& name) {
    CDmConfigNode::ptr_t list = group.FindChildNode(name);
    return list ? list : group.CreateChildNode(name);
}

}  // namespace

CPhysicalVolumeMeta::CPhysicalVolumeMeta(CDmConfigNode::ptr_t node) : m_node(std::move(node)) {}

CPhysicalVolumeMeta CPhysicalVolumeMeta::Create(const SLvmUuid& uuid, const std::string& name,
                                                const std::string& device, uint64_t deviceSize,
                                                uint64_t peStartBytes, uint64_t peCount) {
    auto node = boost::make_shared<CDmConfigNode>();
    node->SetName(name);
    CPhysicalVolumeMeta volume(node);
    SetString(*node, "id", LvmUuidToString(uuid));
    SetStringArray(*node, "status", {"ALLOCATABLE"});
    SetStringArray(*node, "flags", {});
    SetString(*node, "device", device);
    SetInt(*node, "dev_size", deviceSize);
    volume.SetPeStart(peStartBytes);
    SetInt(*node, "pe_count", peCount);
    return volume;
}

void CPhysicalVolumeMeta::AddTo(CDmConfigNode& physicalVolumes) const {
    physicalVolumes.AddChild(*m_node);
}

std::string CPhysicalVolumeMeta::GetName() const {
    return m_node->Get().key;
}

SLvmUuid CPhysicalVolumeMeta::GetUuid() const {
    try {
        return ParseLvmUuid(GetString(*m_node, "id"));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to retrieve physical volume UUID for volume [%1].", GetName(), e);
    }
}

std::string CPhysicalVolumeMeta::GetDevice() const {
    try {
        return GetString(*m_node, "device");
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to retrieve device name for volume [%1].", GetName(), e);
    }
}

void CPhysicalVolumeMeta::SetDevice(const std::string& device) {
    SetString(*m_node, "device", device);
}

uint64_t CPhysicalVolumeMeta::GetDeviceSize() const {
    try {
        return static_cast<uint64_t>(GetInt(*m_node, "dev_size"));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to get device size for volume [%1].", GetName(), e);
    }
}

void CPhysicalVolumeMeta::SetDeviceSize(uint64_t size) {
    SetInt(*m_node, "dev_size", size);
}

uint64_t CPhysicalVolumeMeta::GetPeStart() const {
    try {
        return SectorsToBytes(GetInt(*m_node, "pe_start"), "pe_start");
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to retrieve physical extents start offset for volume [%1].", GetName(),
                              e);
    }
}

void CPhysicalVolumeMeta::SetPeStart(uint64_t bytes) {
    try {
        if (bytes % kMetaSectorSize != 0)
            throw exc::runtime_exc_t("Physical extent start offset must be aligned to sector.");
        SetInt(*m_node, "pe_start", bytes / kMetaSectorSize);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to set PE start offset: [%1].", bytes, e);
    }
}

uint64_t CPhysicalVolumeMeta::GetPeCount() const {
    try {
        return static_cast<uint64_t>(GetInt(*m_node, "pe_count"));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to retrieve physical extents count for volume [%1].", GetName(), e);
    }
}

void CPhysicalVolumeMeta::SetPeCount(uint64_t count) {
    SetInt(*m_node, "pe_count", count);
}

CLogicalVolumeMeta::CLogicalVolumeMeta(CDmConfigNode::ptr_t node) : m_node(std::move(node)) {}

CLogicalVolumeMeta CLogicalVolumeMeta::Create(const SLvmUuid& uuid, const std::string& name) {
    try {
        auto node = boost::make_shared<CDmConfigNode>();
        node->SetName(name);
        SetString(*node, "id", LvmUuidToString(uuid));
        SetStringArray(*node, "status", {"READ", "WRITE", "VISIBLE"});
        SetStringArray(*node, "flags", {});
        SetInt(*node, "segment_count", 0);
        return CLogicalVolumeMeta(node);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to create logical volume metadata.", e);
    }
}

void CLogicalVolumeMeta::AddTo(CDmConfigNode& logicalVolumes) const {
    logicalVolumes.AddChild(*m_node);
}

std::string CLogicalVolumeMeta::GetName() const {
    return m_node->Get().key;
}

SLvmUuid CLogicalVolumeMeta::GetUuid() const {
    try {
        return ParseLvmUuid(GetString(*m_node, "id"));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to retrieve logical volume UUID for volume [%1].", GetName(), e);
    }
}

void CLogicalVolumeMeta::SetUuid(const SLvmUuid& uuid) {
    try {
        SetString(*m_node, "id", LvmUuidToString(uuid));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to change logical volume UUID for volume [%1].", GetName(), e);
    }
}

std::vector<std::string> CLogicalVolumeMeta::GetStatus() const {
    try {
        return config::GetStringArray(*m_node, "status");
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to retrieve status for volume [%1].", GetName(), e);
    }
}

bool CLogicalVolumeMeta::HasStatus(const std::string& flag) const {
    for (const std::string& status : GetStatus()) {
        if (status == flag) return true;
    }
    return false;
}

void CLogicalVolumeMeta::AddSegment(const CSegmentMeta& segment) {
    try {
        const int64_t count = GetInt(*m_node, "segment_count");
        segment.AddTo(*m_node);
        SetInt(*m_node, "segment_count", static_cast<uint64_t>(count) + 1);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to add segment metadata into logical volume [%1].", GetName(), e);
    }
}

void CLogicalVolumeMeta::GetSegments(std::vector<CSegmentMeta>& segments) const {
    try {
        std::vector<CDmConfigNode::ptr_t> sections;
        m_node->EnumSections(sections);
        for (const CDmConfigNode::ptr_t& section : sections)
            segments.emplace_back(section);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to retrieve segments metadata for volume [%1].", GetName(), e);
    }
}

CVolumeGroupMeta::CVolumeGroupMeta(config::CDmConfig::ptr_t config, CDmConfigNode::ptr_t node)
    : m_config(std::move(config)), m_node(std::move(node)) {}

CVolumeGroupMeta::ptr_t CVolumeGroupMeta::Create(const std::string& name, const SLvmUuid& uuid,
                                                 uint64_t extentSizeBytes) {
    try {
        config::CDmConfig::ptr_t tree = config::CDmConfig::Create();
        CDmConfigNode::ptr_t root = tree->GetRoot();
        CDmConfigNode::ptr_t group = root->CreateChildNode(name);
        SetString(*group, "id", LvmUuidToString(uuid));
        SetInt(*group, "seqno", 1);
        SetString(*group, "format", "lvm2");
        SetStringArray(*group, "status", {"RESIZEABLE", "READ", "WRITE"});
        SetStringArray(*group, "flags", {});
        // No volume can be laid out in extents of 0 bytes.
        if (extentSizeBytes == 0 || extentSizeBytes % kMetaSectorSize != 0)
            throw exc::runtime_exc_t("Invalid physical extent size [%1].", extentSizeBytes);
        SetInt(*group, "extent_size", extentSizeBytes / kMetaSectorSize);
        SetInt(*group, "max_lv", 0);
        SetInt(*group, "max_pv", 0);
        SetInt(*group, "metadata_copies", 1);
        SetString(*root, "contents", "Text Format Volume Group");
        SetInt(*root, "version", 1);
        SetString(*root, "description", "");
        return boost::make_shared<CVolumeGroupMeta>(tree, group);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to create new volume group metadata.", e);
    }
}

CVolumeGroupMeta::ptr_t CVolumeGroupMeta::Parse(const cnt::byte_array_ptr& text) {
    try {
        config::CDmConfig::ptr_t tree = config::CDmConfig::Parse(text);
        std::vector<CDmConfigNode::ptr_t> sections;
        tree->GetRoot()->EnumSections(sections);
        if (sections.empty()) throw exc::runtime_exc_t("Volume group information was not found.");
        if (sections.size() > 1)
            throw exc::runtime_exc_t("More than one instance of volume group information is present.");
        return boost::make_shared<CVolumeGroupMeta>(tree, sections.front());
    } catch (const std::exception& e) {
        logging::dsk_section.Warning("Failed to parse volume group metadata.", e);
        return {};
    }
}

CVolumeGroupMeta::ptr_t CVolumeGroupMeta::ReadLatest(const boost::shared_ptr<detail::CMetaRegion>& region) {
    try {
        std::vector<cnt::byte_array_ptr> records;
        region->ReadMetadataRecords(records);
        ptr_t latest;
        for (const cnt::byte_array_ptr& record : records) {
            ptr_t group = Parse(record);
            if (group && (!latest || group->GetSeqno() > latest->GetSeqno())) latest = group;
        }
        return latest;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to parse volume group metadata.", e);
    }
}

std::string CVolumeGroupMeta::GetName() const {
    return m_node->Get().key;
}

SLvmUuid CVolumeGroupMeta::GetUuid() const {
    try {
        return ParseLvmUuid(GetString(*m_node, "id"));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to retrieve volume group UUID.", e);
    }
}

void CVolumeGroupMeta::SetUuid(const SLvmUuid& uuid) {
    try {
        SetString(*m_node, "id", LvmUuidToString(uuid));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to update volume group UUID.", e);
    }
}

uint64_t CVolumeGroupMeta::GetSeqno() const {
    try {
        return static_cast<uint64_t>(GetInt(*m_node, "seqno"));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to retrieve metadata sequence number.", e);
    }
}

void CVolumeGroupMeta::SetSeqno(uint64_t seqno) {
    SetInt(*m_node, "seqno", seqno);
}

uint64_t CVolumeGroupMeta::GetExtentSize() const {
    try {
        const uint64_t bytes = SectorsToBytes(GetInt(*m_node, "extent_size"), "extent_size");
        if (bytes == 0) throw exc::runtime_exc_t("Invalid physical extent size [%1].", bytes);
        return bytes;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to get physical extent size for volume group [%1].", GetName(), e);
    }
}

void CVolumeGroupMeta::AddPhysicalVolume(const CPhysicalVolumeMeta& volume) {
    try {
        volume.AddTo(*GroupList(*m_node, "physical_volumes"));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to add physical volume [%1] metadata to volume group [%2].",
                              volume.GetName(), GetName(), e);
    }
}

void CVolumeGroupMeta::AddLogicalVolume(const CLogicalVolumeMeta& volume) {
    try {
        volume.AddTo(*GroupList(*m_node, "logical_volumes"));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to add logical volume [%1] metadata to volume group [%2].",
                              volume.GetName(), GetName(), e);
    }
}

void CVolumeGroupMeta::GetPhysicalVolumes(std::vector<CPhysicalVolumeMeta>& volumes) const {
    try {
        std::vector<CDmConfigNode::ptr_t> sections;
        m_node->GetChildNode("physical_volumes")->EnumSections(sections);
        for (const CDmConfigNode::ptr_t& section : sections)
            volumes.emplace_back(section);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to retrieve physical volumes metadata for volume group [%1].",
                              GetName(), e);
    }
}

void CVolumeGroupMeta::GetLogicalVolumes(std::vector<CLogicalVolumeMeta>& volumes) const {
    try {
        CDmConfigNode::ptr_t list = m_node->FindChildNode("logical_volumes");
        if (!list) {
            logging::dsk_section.Message("Skipped empty volume group.");
            return;
        }
        std::vector<CDmConfigNode::ptr_t> sections;
        list->EnumSections(sections);
        for (const CDmConfigNode::ptr_t& section : sections)
            volumes.emplace_back(section);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to retrieve logical volumes metadata.", e);
    }
}

cnt::byte_array_ptr CVolumeGroupMeta::Serialize() {
    try {
        SetSeqno(GetSeqno() + 1);
        config::CLvm2CrutchedConfigSerializer serializer;
        return m_config->Serialize(serializer);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to serialize volume group metadata.", e);
    }
}

}  // namespace disklib::lin::lvm
