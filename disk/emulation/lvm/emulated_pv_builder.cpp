#include "disk/emulation/lvm/emulated_pv_builder.h"

#include <algorithm>
#include <boost/make_shared.hpp>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "disk/core/device2disk_adapter.h"
#include "disk/emulation/aggregate_device.h"
#include "disk/emulation/lvm/physical_volume.h"
#include "disk/emulation/write_mem_cached_device.h"
#include "logging/log_section.h"
#include "logging/trace.h"

namespace disklib::emulation {

using lin::lvm::CLogicalVolumeMeta;
using lin::lvm::CPhysicalVolume;
using lin::lvm::CPhysicalVolumeMeta;
using lin::lvm::CSegmentMeta;
using lin::lvm::CVolumeGroupMeta;
using lin::lvm::LvmUuidToString;

CEmulatedPvBuilder::CEmulatedPvBuilder(const std::string& vgName, const lin::lvm::SLvmUuid& vgUuid,
                                       const std::string& pvName, uint64_t extentSize,
                                       const lin::lvm::detail::SPvHeaderExtension& extension)
    : m_pvName(pvName),
      m_extentSize(extentSize),
      m_vgMeta(CVolumeGroupMeta::Create(vgName, vgUuid, extentSize)),
      m_extension(extension) {}

std::pair<uint64_t, uint64_t> CEmulatedPvBuilder::GetExtentCount(uint64_t size) const {
    const uint64_t whole = size / m_extentSize;
    const uint64_t rest = size % m_extentSize;
    return {rest == 0 ? whole : whole + 1, rest};
}

void CEmulatedPvBuilder::AddLogicalVolume(const IDevice::ptr_t& device,
                                          const ITrackerSource::ptr_t& trackerSource,
                                          const lin::lvm::SLvmUuid& uuid, const std::string& name,
                                          uint64_t requestedOffset) {
    const uint64_t extents = GetExtentCount(device->GetSize()).first;
    const uint64_t first = m_allocatedExtents;
    if (extents > UINT64_MAX / m_extentSize - first)
        throw exc::runtime_exc_t("Logical volume [%1] does not fit an emulated physical volume.", name);
    m_allocatedExtents += extents;
    const CSegmentMeta segment = CSegmentMeta::CreateLinear(m_pvName, first, 0, extents);
    logging::dsk_section.Message(FormatMessage(
        "Creating metadata for logical volume [%1]. Volume UUID [%2]. Logical sector size: [%3].", name,
        LvmUuidToString(uuid), device->GetLogicalSectorSize()));
    CLogicalVolumeMeta volume = CLogicalVolumeMeta::Create(uuid, name);
    volume.AddSegment(segment);
    m_vgMeta->AddLogicalVolume(volume);
    m_entries.push_back({device, trackerSource, requestedOffset, first});
}

IDevice::ptr_t CEmulatedPvBuilder::BuildDevice(bool asyncIoEnabled) {
    const uint64_t dataSize = m_allocatedExtents * m_extentSize;
    if (dataSize > UINT64_MAX - lin::lvm::detail::CPvLabel::kDataOffset)
        throw exc::runtime_exc_t("Logical volumes do not fit an emulated physical volume.");
    const uint64_t size = CPhysicalVolume::GetDeviceSizeForDataSize(dataSize);
    logging::dsk_section.Message(FormatMessage("Creating aggregate device of size [%1].", size));
    m_trackerSource = boost::make_shared<ctk::CAggregatedCtkTrackerSource>(size);
    const auto aggregate = boost::make_shared<CAggregateDevice>(size, 512, asyncIoEnabled);
    // Everything written from here on, label and metadata, stays in the cache.
    const CWriteMemCachedDevice::ptr_t cached = CreateWriteMemCachedDevice(aggregate);
    const CPhysicalVolume::ptr_t pv = CPhysicalVolume::Format(cached, m_extension);

    logging::dsk_section.Message("Attaching logical volumes devices.");
    for (const SLvEntry& entry : m_entries) {
        const uint64_t offset = entry.firstExtent * m_extentSize + pv->GetDataOffset();
        if (offset != entry.requestedOffset)
            throw exc::runtime_exc_t("Invalid logical volume offset: [%1]. Requested offset: [%2].", offset,
                                     entry.requestedOffset);
        aggregate->AttachDevice(entry.device, offset);
        m_trackerSource->AddAreaSource(offset, entry.device->GetSize(), entry.trackerSource);
    }

    logging::dsk_section.Message("Creating physical volume metadata.");
    m_vgMeta->AddPhysicalVolume(CPhysicalVolumeMeta::Create(pv->GetUuid(), m_pvName, "",
                                                            pv->GetDeviceSize() / 512, pv->GetDataOffset(),
                                                            pv->GetSize() / m_extentSize));
    logging::dsk_section.Message("Flushing volume group metadata.");
    pv->UpdateVolumeGroupMeta(*m_vgMeta);

    cached_extents_t written;
    cached->GetCachedExtents(written);
    for (const auto& [offset, length] : written)
        m_trackerSource->AddAreaWithoutTracker(offset, length);
    m_trackerSource->Complete();
    return cached;
}

boost::shared_ptr<ctk::CAggregatedCtkTrackerSource> CEmulatedPvBuilder::GetTrackerSource() const {
    if (!m_trackerSource) throw exc::runtime_exc_t("No CTK tracker source initialized.");
    return m_trackerSource;
}

IDevice::ptr_t BuildEmulatedLvmPv(const std::string& vgName, const lin::lvm::SLvmUuid& vgUuid,
                                  uint64_t extentSize, const std::vector<SEmulatedLvSpec>& volumes,
                                  bool asyncIoEnabled, const lin::lvm::detail::SPvHeaderExtension& extension,
                                  ITrackerSource::ptr_t& trackerSource) {
    try {
        logging::trace_t trace(
            logging::dsk_section,
            FormatMessage(
                "Building emulated LVM physical volume for volume group [%1]. Volume group UUID: [%2]. ",
                vgName, LvmUuidToString(vgUuid)));
        std::vector<SEmulatedLvSpec> sorted = volumes;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const SEmulatedLvSpec& a, const SEmulatedLvSpec& b) {
                             return a.requestedOffset < b.requestedOffset;
                         });
        CEmulatedPvBuilder builder(vgName, vgUuid, "pv_emulated", extentSize, extension);
        for (const SEmulatedLvSpec& volume : sorted) {
            if (!volume.device) throw exc::runtime_exc_t("Logical volume [%1] has no device.", volume.name);
            builder.AddLogicalVolume(volume.device, volume.trackerSource, volume.uuid, volume.name,
                                     volume.requestedOffset);
        }
        IDevice::ptr_t device = builder.BuildDevice(asyncIoEnabled);
        trackerSource = builder.GetTrackerSource();
        trace.Ok();
        return device;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to build emulated LVM physical volume.", e);
    }
}

io::disk::disk_t::ptr_t CreateEmulatedLvmDisk(const std::string& vgName, const lin::lvm::SLvmUuid& vgUuid,
                                              uint64_t extentSize,
                                              const std::vector<SEmulatedLvSpec>& volumes,
                                              bool asyncIoEnabled,
                                              const lin::lvm::detail::SPvHeaderExtension& extension) {
    ITrackerSource::ptr_t trackerSource;
    const IDevice::ptr_t device =
        BuildEmulatedLvmPv(vgName, vgUuid, extentSize, volumes, asyncIoEnabled, extension, trackerSource);
    return boost::make_shared<CDevice2DiskAdapter>(device, vgName, trackerSource);
}

}  // namespace disklib::emulation
