#include "disk/emulation/layout/mbr_disk_layout.h"

#include <algorithm>
#include <array>
#include <boost/make_shared.hpp>
#include <set>

#include "core/exc/internal_error.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "core/text/parse.h"
#include "core/util/little_endian.h"
#include "disk/emulation/layout/fs_probe.h"
#include "disk/emulation/mbr_structs.h"
#include "logging/log_section.h"

namespace disklib::layout {

namespace {

using SectorZero = std::array<uint8_t, emulation::disk::mbr::kRecordSize>;

SectorZero ReadRecord(const IDevice::ptr_t& device, uint64_t offset) {
    SectorZero record{};
    device->Read(record.data(), offset, record.size());
    return record;
}

emulation::disk::mbr::SPartitionEntry MbrEntryAt(const SectorZero& record, size_t slot) {
    return emulation::disk::mbr::SPartitionEntry::Load(record.data() + emulation::disk::mbr::kEntriesOffset +
                                                       slot * emulation::disk::mbr::kEntrySize);
}

uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
    return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

// Appends the logical partitions of the chain that starts at first. Every EBR must lie inside the
// device, and no EBR may be visited twice: a chain that loops or runs on for ever is refused.
void WalkEbrChain(const IDevice::ptr_t& device, uint64_t first, uint64_t sectorSize, uint64_t deviceSize,
                  std::vector<SMbrPartition>& partitions) {
    try {
        std::set<uint64_t> visited;
        uint64_t current = first;
        for (;;) {
            if (visited.size() >= CMbrDiskLayout::kMaxChainLinks)
                throw exc::runtime_exc_t(FormatMessage("The chain has more than %1 extended boot records.",
                                                       CMbrDiskLayout::kMaxChainLinks));
            if (!visited.insert(current).second)
                throw exc::runtime_exc_t(
                    FormatMessage("The extended boot record at offset %1 is linked a second time.", current));
            if (current > deviceSize || deviceSize - current < emulation::disk::mbr::kRecordSize)
                throw exc::runtime_exc_t(
                    FormatMessage("The extended boot record at offset %1 lies beyond the disk (%2 bytes).",
                                  current, deviceSize));
            const SectorZero record = ReadRecord(device, current);
            const auto logical = MbrEntryAt(record, 0);
            if (logical.type != emulation::disk::mbr::kTypeUnused) {
                SMbrPartition partition;
                partition.Offset = SaturatingAdd(current, logical.firstLba * sectorSize);
                partition.Length = logical.blockCount * sectorSize;
                partition.Type = logical.type;
                partition.Bootable = (logical.bootIndicator & 0x80) != 0;
                partitions.push_back(partition);
            }
            const auto link = MbrEntryAt(record, 1);
            if (link.type == emulation::disk::mbr::kTypeUnused) return;
            if (!emulation::disk::mbr::IsExtendedType(link.type))
                throw exc::runtime_exc_t(FormatMessage("Unexpected container partition type %1 at offset %2",
                                                       unsigned{link.type}, current));
            current = SaturatingAdd(first, link.firstLba * sectorSize);
        }
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to load extended boot record chain", e);
    }
}

void ValidateMbrPartitions(const std::vector<SMbrPartition>& partitions, uint64_t sectorSize,
                           uint64_t deviceSize) {
    std::vector<const SMbrPartition*> sorted;
    for (const SMbrPartition& partition : partitions)
        sorted.push_back(&partition);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const SMbrPartition* a, const SMbrPartition* b) { return a->Offset < b->Offset; });
    for (size_t i = 1; i < sorted.size(); ++i)
        if (sorted[i]->Offset == sorted[i - 1]->Offset)
            throw exc::runtime_exc_t("Partition table has non-unique entries");
    uint64_t previousEnd = sectorSize;
    for (const SMbrPartition* partition : sorted) {
        if (partition->Offset < previousEnd)
            throw exc::runtime_exc_t(
                FormatMessage("Partition table has overlapping entries. Partition offset: %1, length: %2, "
                              "type: %3, previous "
                              "partition end: %4",
                              partition->Offset, partition->Length, unsigned{partition->Type}, previousEnd));
        previousEnd = SaturatingAdd(partition->Offset, partition->Length);
        if (deviceSize < previousEnd && partition->Type != emulation::disk::mbr::kTypeGptProtective)
            throw exc::runtime_exc_t(FormatMessage(
                "Partition table entry is out of disk bounds. Partition offset: %1, length: %2, type: %3",
                partition->Offset, partition->Length, unsigned{partition->Type}));
    }
}

// Sector 0 for a rewrite; one without the boot signature is no MBR to change.
SectorZero ReadBootRecordForRewrite(const IDevice::ptr_t& device) {
    SectorZero record = ReadRecord(device, 0);
    if (!emulation::disk::mbr::HasBootSignature(record.data()))
        throw exc::runtime_exc_t(FormatMessage(
            "Sector 0 of [%1] holds no boot record (no 0x55 0xAA signature); it is left as it is.",
            device->GetPath4Log()));
    return record;
}

}  // namespace

bool CMbrDiskLayout::IsLdmPartition(size_t index) const {
    if (index >= m_partitions.size())
        throw exc::COrselInternalError("Partition size {} must be lower than {}.", index,
                                       m_partitions.size());
    return m_partitions[index].Type == 0x42;
}

void CMbrDiskLayout::Save(const xmlpp::CXmlNode& element) const {
    element.SetAttributeUInt64("DiskId", m_diskId);
    for (const SMbrPartition& partition : m_partitions) {
        const xmlpp::CXmlNode child = element.AddChildElement("Partition");
        child.SetAttributeUInt64("Offset", partition.Offset);
        child.SetAttributeUInt64("Length", partition.Length);
        child.SetAttributeInt32("Number", static_cast<int32_t>(partition.Number));
        child.SetAttributeInt32("TypeId", partition.Type);
        child.SetAttributeBool("Bootable", partition.Bootable);
        child.SetAttribute("FsType", partition.FsType);
    }
}

CMbrDiskLayout::ptr_t CMbrDiskLayout::Load(const xmlpp::CXmlNode& element) {
    auto layout =
        boost::make_shared<CMbrDiskLayout>(static_cast<uint32_t>(element.GetAttributeUInt64("DiskId")));
    for (xmlpp::CXmlNode child = element.GetFirstChildElement(); !child.IsNull();
         child = child.GetNextSiblingElement()) {
        SMbrPartition partition;
        partition.Offset = child.GetAttributeUInt64("Offset");
        partition.Length = child.GetAttributeUInt64("Length");
        partition.Number = static_cast<uint32_t>(child.GetAttributeInt32("Number"));
        partition.Type = static_cast<uint8_t>(child.GetAttributeInt32("TypeId"));
        partition.Bootable = child.GetAttributeBool("Bootable");
        if (!child.TryGetAttribute("FsType", partition.FsType)) partition.FsType = "UNDEFINED";
        layout->m_partitions.push_back(partition);
    }
    return layout;
}

CMbrDiskLayout::ptr_t CMbrDiskLayout::ReadFromDevice(const IDevice::ptr_t& device) {
    const uint64_t deviceSize = device->GetSize();
    const uint64_t sectorSize = device->GetLogicalSectorSize();
    if (deviceSize < emulation::disk::mbr::kRecordSize || sectorSize < emulation::disk::mbr::kRecordSize)
        return {};
    const SectorZero record = ReadRecord(device, 0);
    if (!emulation::disk::mbr::HasBootSignature(record.data())) return {};
    auto layout = boost::make_shared<CMbrDiskLayout>(
        util::ReadLittleEndian32(record.data() + emulation::disk::mbr::kDiskSignatureOffset));
    uint64_t ebrOffset = 0;
    for (size_t slot = 0; slot < emulation::disk::mbr::kEntriesPerRecord; ++slot) {
        const auto entry = MbrEntryAt(record, slot);
        if (entry.blockCount == 0) continue;
        if (emulation::disk::mbr::IsExtendedType(entry.type)) {
            if (ebrOffset != 0)
                throw exc::runtime_exc_t(
                    FormatMessage("Partition entry %1 (LBA %2) has type %3, but extended boot record is "
                                  "already found at %4",
                                  slot, entry.firstLba, unsigned{entry.type}, ebrOffset));
            ebrOffset = entry.firstLba * sectorSize;
            continue;
        }
        SMbrPartition partition;
        partition.Offset = entry.firstLba * sectorSize;
        partition.Length = entry.blockCount * sectorSize;
        partition.Type = entry.type;
        partition.Bootable = (entry.bootIndicator & 0x80) != 0;
        partition.FsType = ProbeFsType(device, partition.Offset);
        layout->m_partitions.push_back(partition);
    }
    if (ebrOffset != 0) WalkEbrChain(device, ebrOffset, sectorSize, deviceSize, layout->m_partitions);
    ValidateMbrPartitions(layout->m_partitions, sectorSize, deviceSize);
    for (size_t i = 0; i < layout->m_partitions.size(); ++i)
        layout->m_partitions[i].Number = NumericCast<uint32_t>(i);
    return layout;
}

CMbrDiskLayout::ptr_t CMbrDiskLayout::TryReadFromDevice(const IDevice::ptr_t& device) {
    uint64_t size = 0;
    uint32_t sectorSize = 0;
    try {
        size = device->GetSize();
        sectorSize = device->GetLogicalSectorSize();
        return ReadFromDevice(device);
    } catch (const std::exception& e) {
        std::string name;
        try {
            name = device->GetPath4Log();
        } catch (const std::exception&) {
        }
        logging::dsk_section.Warning(
            FormatMessage(
                "Failed to parse MBR layout. Disk size: %1, logical sector size: %2, information: %3", size,
                sectorSize, name),
            e);
        return {};
    }
}

void SetMbrDiskId(const IDevice::ptr_t& device, uint32_t diskId) {
    SectorZero record = ReadBootRecordForRewrite(device);
    util::WriteLittleEndian32(record.data() + emulation::disk::mbr::kDiskSignatureOffset, diskId);
    device->Write(record.data(), 0, record.size());
}

std::vector<uint32_t> DisableMbrBootablePartitions(const IDevice::ptr_t& device) {
    SectorZero record = ReadBootRecordForRewrite(device);
    std::vector<uint32_t> bootable;
    for (uint32_t slot = 0; slot < emulation::disk::mbr::kEntriesPerRecord; ++slot) {
        uint8_t& indicator =
            record[emulation::disk::mbr::kEntriesOffset + slot * emulation::disk::mbr::kEntrySize];
        if (indicator == 0x80) bootable.push_back(slot);
        indicator = 0;
    }
    device->Write(record.data(), 0, record.size());
    return bootable;
}

std::string MakeMbrPartitionId(const SMbrPartition& partition, uint32_t value) {
    return FormatPlaceholders("mbr/%1/%2/%3", {std::to_string(partition.Number), std::to_string(value),
                                               std::to_string(partition.Offset)});
}

}  // namespace disklib::layout
