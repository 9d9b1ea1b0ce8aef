#include "disk/emulation/lvm/physical_volume.h"

#include <boost/make_shared.hpp>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "logging/log_section.h"
#include "logging/trace.h"

namespace disklib::lin::lvm {
namespace {

std::string ParsingTraceText(const SLvmUuid& uuid) {
    return FormatMessage("Parsing volume group metadata on physical volume: [%1].", LvmUuidToString(uuid));
}

}  // namespace

CPhysicalVolume::CPhysicalVolume(IDevice::ptr_t device, detail::CPvLabel::ptr_t label,
                                 std::vector<detail::CMetaRegion::ptr_t> regions)
    : m_device(std::move(device)), m_label(std::move(label)), m_regions(std::move(regions)) {
    if (m_label->GetDataAreas().empty()) throw exc::runtime_exc_t("Physical volume label has no data area.");
    m_dataOffset = m_label->GetDataAreas().front().offset;
    m_dataSize = m_label->GetDataAreas().front().size;
}

CPhysicalVolume::ptr_t CPhysicalVolume::Format(const IDevice::ptr_t& device, const SLvmUuid& uuid,
                                               const detail::SPvHeaderExtension& extension) {
    try {
        logging::trace_t trace(
            logging::dsk_section,
            FormatMessage("Formatting new LVM physical volume. Volume UUID: [%1].", LvmUuidToString(uuid)));
        detail::CPvLabel::ptr_t label = detail::CPvLabel::Create(uuid, device->GetSize(), extension);
        label->Store(*device);
        std::vector<detail::CMetaRegion::ptr_t> regions;
        for (const detail::SDiskLocation& area : label->GetMetadataAreas()) {
            try {
                regions.push_back(detail::CMetaRegion::Format(device, area.offset, area.size));
                logging::dsk_section.Message(
                    FormatMessage("Formatting volume group metadata area at offset: [%1].", area.offset));
            } catch (const std::exception& e) {
                logging::dsk_section.Warning("Failed to format metadata area on physical volume.", e);
            }
        }
        trace.Leave();
        return boost::make_shared<CPhysicalVolume>(device, label, std::move(regions));
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to format LVM physical volume candidate.", e);
    }
}

CPhysicalVolume::ptr_t CPhysicalVolume::Format(const IDevice::ptr_t& device,
                                               const detail::SPvHeaderExtension& extension) {
    return Format(device, GenerateLvmUuid(), extension);
}

CPhysicalVolume::ptr_t CPhysicalVolume::Open(const IDevice::ptr_t& device) {
    try {
        detail::CPvLabel::ptr_t label = detail::CPvLabel::Read(*device);
        if (!label) return {};
        std::vector<detail::CMetaRegion::ptr_t> regions;
        for (const detail::SDiskLocation& area : label->GetMetadataAreas()) {
            try {
                regions.push_back(detail::CMetaRegion::Load(device, area.offset, area.size));
                logging::dsk_section.Message(
                    FormatMessage("Loaded metadata region content at offset: [%1].", area.offset));
            } catch (const std::exception& e) {
                logging::dsk_section.WarningFmt("Failed to load metadata region content at offset [%1].",
                                                area.offset, e);
            }
        }
        auto volume = boost::make_shared<CPhysicalVolume>(device, label, std::move(regions));
        volume->m_cachedMeta = volume->ReadVolumeGroupMeta();
        volume->UpdateDataMetrics();
        return volume;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to parse LVM physical volume candidate.", e);
    }
}

void CPhysicalVolume::WipeLabel(const ptr_t& volume) {
    detail::CPvLabel::Wipe(*volume->m_device);
}

void CPhysicalVolume::EraseMetadata() {
    try {
        for (const detail::CMetaRegion::ptr_t& region : m_regions)
            region->Erase();
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to erase volume group metadata on physical volume [%1].",
                              LvmUuidToString(GetUuid()), e);
    }
}

CVolumeGroupMeta::ptr_t CPhysicalVolume::ReadVolumeGroupMeta() {
    logging::trace_t trace(logging::dsk_section, ParsingTraceText(GetUuid()));
    CVolumeGroupMeta::ptr_t taken;
    for (const detail::CMetaRegion::ptr_t& region : m_regions) {
        CVolumeGroupMeta::ptr_t latest = CVolumeGroupMeta::ReadLatest(region);
        if (latest && (!taken || latest->GetSeqno() > taken->GetSeqno())) taken = latest;
    }
    trace.Done(FormatMessage("Volume group metadata found: [%1].", taken ? 1 : 0));
    return taken;
}

CVolumeGroupMeta::ptr_t CPhysicalVolume::LoadVolumeGroupMeta() {
    logging::trace_t trace(logging::dsk_section, ParsingTraceText(GetUuid()));
    CVolumeGroupMeta::ptr_t taken;
    for (const detail::CMetaRegion::ptr_t& region : m_regions) {
        std::vector<cnt::byte_array_ptr> records;
        region->ReadMetadataRecords(records);
        for (const cnt::byte_array_ptr& record : records) {
            CVolumeGroupMeta::ptr_t group = CVolumeGroupMeta::Parse(record);
            if (group && (!taken || group->GetSeqno() > taken->GetSeqno())) taken = group;
        }
    }
    if (!taken) throw exc::runtime_exc_t("No volume group metadata was found.");
    trace.Leave();
    return taken;
}

CVolumeGroupMeta::ptr_t CPhysicalVolume::GetVolumeGroupMeta() {
    if (!m_cachedMeta) m_cachedMeta = ReadVolumeGroupMeta();
    return m_cachedMeta;
}

CVolumeGroupMeta::ptr_t CPhysicalVolume::RequireVolumeGroupMeta() {
    CVolumeGroupMeta::ptr_t meta = GetVolumeGroupMeta();
    if (!meta) throw exc::runtime_exc_t("No volume group metadata was found.");
    return meta;
}

void CPhysicalVolume::UpdateVolumeGroupMeta(const cnt::byte_array_t& text) {
    try {
        m_cachedMeta.reset();
        for (const detail::CMetaRegion::ptr_t& region : m_regions)
            region->WriteMetadata(text);
        m_cachedMeta = ReadVolumeGroupMeta();
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to update volume group metadata on physical volume [%1].",
                              LvmUuidToString(GetUuid()), e);
    }
}

void CPhysicalVolume::UpdateVolumeGroupMeta(CVolumeGroupMeta& meta) {
    UpdateVolumeGroupMeta(*meta.Serialize());
}

void CPhysicalVolume::UpdateDataMetrics() {
    const std::string uuidText = LvmUuidToString(GetUuid());
    if (!m_cachedMeta) {
        logging::dsk_section.Message(FormatMessage(
            "Unable to update PV data metrics: no volume group metadata is present on PV [%1].", uuidText));
        return;
    }
    std::vector<CPhysicalVolumeMeta> volumes;
    m_cachedMeta->GetPhysicalVolumes(volumes);
    for (const CPhysicalVolumeMeta& volume : volumes) {
        if (volume.GetUuid() != GetUuid()) continue;
        const uint64_t offset = volume.GetPeStart();
        const uint64_t count = volume.GetPeCount();
        const uint64_t extentSize = m_cachedMeta->GetExtentSize();
        const uint64_t deviceSize = GetDeviceSize();
        // The metadata comes from the device itself: its data area must lie on the device.
        if (offset > deviceSize || count > (deviceSize - offset) / extentSize)
            throw exc::runtime_exc_t(
                "Data area of PV [%1] in the volume group metadata (offset [%2], [%3] extents of [%4] bytes) "
                "does "
                "not fit the device of [%5] bytes.",
                uuidText, offset, count, extentSize, deviceSize);
        m_dataOffset = offset;
        m_dataSize = count * extentSize;
        logging::dsk_section.Message(FormatMessage(
            "PV [%1] metrics: data start offset [%2], data size: [%3].", uuidText, m_dataOffset, m_dataSize));
        return;
    }
    logging::dsk_section.Warning(FormatMessage(
        "Unable to update PV [%1] data metrics: no PV metadata found in volume group metadata.", uuidText));
}

uint64_t CPhysicalVolume::DeviceOffset(uint64_t offset, uint64_t size) const {
    if (offset > m_dataSize || size > m_dataSize - offset || offset > UINT64_MAX - m_dataOffset)
        throw exc::runtime_exc_t("Attempted to access beyond the physical volume's data area of [%1] bytes.",
                                 m_dataSize);
    return m_dataOffset + offset;
}

void CPhysicalVolume::Read(void* buffer, io::stream_pos_t offset, size_t size) {
    try {
        m_device->Read(buffer, DeviceOffset(offset, size), size);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to read from physical volume. Requested offset [%1]. Data size [%2]",
                              offset, size, e);
    }
}

void CPhysicalVolume::ReadAsync(void* buffer, io::stream_pos_t offset, size_t size,
                                const io::disk::IAsyncIoTask::ptr_t& task) {
    try {
        m_device->ReadAsync(buffer, DeviceOffset(offset, size), size, task);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to read from physical volume. Requested offset [%1]. Data size [%2]",
                              offset, size, e);
    }
}

void CPhysicalVolume::Write(const void* buffer, io::stream_pos_t offset, size_t size) {
    try {
        m_device->Write(buffer, DeviceOffset(offset, size), size);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to write into physical volume.", e);
    }
}

void CPhysicalVolume::WriteAsync(io::stream_pos_t offset, const buffers::CAnyBufferHolder::ptr_t& holder) {
    try {
        m_device->WriteAsync(DeviceOffset(offset, holder->GetSize()), holder);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to write into physical volume.", e);
    }
}

std::string CPhysicalVolume::GetPath4Log() {
    return FormatMessage("LVM PV [%1] on %2", LvmUuidToString(GetUuid()), m_device->GetPath4Log());
}

}  // namespace disklib::lin::lvm
