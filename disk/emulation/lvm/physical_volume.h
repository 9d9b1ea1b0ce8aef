#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "core/cnt/array.h"
#include "disk/core/linux_device.h"
#include "disk/emulation/lvm/lvm_uuid.h"
#include "disk/emulation/lvm/meta_region.h"
#include "disk/emulation/lvm/pv_label.h"
#include "disk/emulation/lvm/volume_group_meta.h"

namespace disklib::lin::lvm {

// A Linux volume that LVM names by an identifier.
class IVolume : public CLinuxDevice {
public:
    virtual SLvmUuid GetUuid() = 0;
};

// An LVM2 physical volume on a device: its label, its metadata areas with the newest volume group
// metadata found in them, and its data area, which it presents as a device of its own. Opening
// reads a device that may hold anything: the data area taken from the metadata must fit the
// device, and reads and writes stay within the data area.
// Always owned by a shared pointer. No locks: one thread at a time.
class CPhysicalVolume : public IVolume {
public:
    using ptr_t = boost::shared_ptr<CPhysicalVolume>;

    // The data area is the label's first one; nothing is cached yet.
    CPhysicalVolume(IDevice::ptr_t device, detail::CPvLabel::ptr_t label,
                    std::vector<detail::CMetaRegion::ptr_t> regions);

    // Labels the device as a new volume with the default layout and empty metadata areas.
    static ptr_t Format(const IDevice::ptr_t& device, const SLvmUuid& uuid,
                        const detail::SPvHeaderExtension& extension);
    static ptr_t Format(const IDevice::ptr_t& device, const detail::SPvHeaderExtension& extension);
    // The volume on the device, or empty when the device has no label.
    static ptr_t Open(const IDevice::ptr_t& device);
    static void WipeLabel(const ptr_t& volume);

    void EraseMetadata();
    // The newest metadata of all areas, possibly empty.
    CVolumeGroupMeta::ptr_t ReadVolumeGroupMeta();
    // The newest of every parsable text of every area; fails when there is none.
    CVolumeGroupMeta::ptr_t LoadVolumeGroupMeta();
    CVolumeGroupMeta::ptr_t GetVolumeGroupMeta();
    CVolumeGroupMeta::ptr_t RequireVolumeGroupMeta();
    // Writes the text into every area and reads the newest metadata again.
    void UpdateVolumeGroupMeta(const cnt::byte_array_t& text);
    void UpdateVolumeGroupMeta(CVolumeGroupMeta& meta);
    // The data area from this volume's record in the cached metadata.
    void UpdateDataMetrics();

    uint64_t GetDeviceSize() { return m_device->GetSize(); }
    uint64_t GetDataOffset() const { return m_dataOffset; }
    detail::SDiskLocation GetDataArea() const { return m_label->GetDataAreas().front(); }
    static uint64_t GetDeviceSizeForDataSize(uint64_t dataSize) {
        return detail::CPvLabel::GetDeviceSizeForDataSize(dataSize);
    }
    const detail::CPvLabel::ptr_t& GetLabel() const { return m_label; }
    const std::vector<detail::CMetaRegion::ptr_t>& GetRegions() const { return m_regions; }

    void Read(void* buffer, io::stream_pos_t offset, size_t size) override;
    void Write(const void* buffer, io::stream_pos_t offset, size_t size) override;
    void ReadAsync(void* buffer, io::stream_pos_t offset, size_t size,
                   const io::disk::IAsyncIoTask::ptr_t& task) override;
    void WriteAsync(io::stream_pos_t offset, const buffers::CAnyBufferHolder::ptr_t& holder) override;
    bool IsAsyncIoEnabled() override { return m_device->IsAsyncIoEnabled(); }
    io::stream_size_t GetSize() override { return m_dataSize; }
    std::string GetPath4Log() override;
    SLvmUuid GetUuid() override { return m_label->GetUuid(); }

private:
    // The offset on the device of `size` bytes at `offset` of the data area, which they must lie in.
    uint64_t DeviceOffset(uint64_t offset, uint64_t size) const;

    IDevice::ptr_t m_device;
    detail::CPvLabel::ptr_t m_label;
    std::vector<detail::CMetaRegion::ptr_t> m_regions;
    CVolumeGroupMeta::ptr_t m_cachedMeta;
    uint64_t m_dataOffset = 0;
    uint64_t m_dataSize = 0;
};

}  // namespace disklib::lin::lvm
