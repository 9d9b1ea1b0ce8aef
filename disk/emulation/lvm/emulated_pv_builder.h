#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "disk/core/device.h"
#include "disk/core/disk.h"
#include "disk/ctk/aggregated_tracker_source.h"
#include "disk/ctk/tracker_source.h"
#include "disk/emulation/lvm/lvm_uuid.h"
#include "disk/emulation/lvm/pv_label.h"
#include "disk/emulation/lvm/volume_group_meta.h"

// Logical volumes shown as one disk that holds an LVM2 physical volume of a single volume group:
// the label and metadata area first, then each volume's data in whole extents, and metadata that
// says exactly that. The volumes are never written: label and metadata live in a memory cache over
// an aggregate of the volumes' devices. A build runs on its caller's thread.
namespace disklib::emulation {

// One logical volume as the caller gives it.
struct SEmulatedLvSpec {
    IDevice::ptr_t device;
    ITrackerSource::ptr_t trackerSource;
    uint64_t requestedOffset = 0;  // where its data must start on the emulated disk
    std::string name;
    lin::lvm::SLvmUuid uuid;
};

// The state of one build: construct, add every volume, build the device once, take the tracker
// source.
class CEmulatedPvBuilder {
public:
    // Extent sizes of 0 or not a multiple of 512 fail with "Invalid physical extent size [%1].".
    CEmulatedPvBuilder(const std::string& vgName, const lin::lvm::SLvmUuid& vgUuid, const std::string& pvName,
                       uint64_t extentSize, const lin::lvm::detail::SPvHeaderExtension& extension);

    void AddLogicalVolume(const IDevice::ptr_t& device, const ITrackerSource::ptr_t& trackerSource,
                          const lin::lvm::SLvmUuid& uuid, const std::string& name, uint64_t requestedOffset);
    IDevice::ptr_t BuildDevice(bool asyncIoEnabled);
    // "No CTK tracker source initialized." before BuildDevice.
    boost::shared_ptr<ctk::CAggregatedCtkTrackerSource> GetTrackerSource() const;
    // (extents, bytes in the last one) of a size.
    std::pair<uint64_t, uint64_t> GetExtentCount(uint64_t size) const;

private:
    struct SLvEntry {
        IDevice::ptr_t device;
        ITrackerSource::ptr_t trackerSource;
        uint64_t requestedOffset;
        uint64_t firstExtent;
    };

    std::string m_pvName;
    uint64_t m_extentSize;
    uint64_t m_allocatedExtents = 0;
    lin::lvm::CVolumeGroupMeta::ptr_t m_vgMeta;
    std::vector<SLvEntry> m_entries;
    boost::shared_ptr<ctk::CAggregatedCtkTrackerSource> m_trackerSource;
    lin::lvm::detail::SPvHeaderExtension m_extension;
};

// The emulated physical volume's device; trackerSource receives the source of the whole disk.
IDevice::ptr_t BuildEmulatedLvmPv(const std::string& vgName, const lin::lvm::SLvmUuid& vgUuid,
                                  uint64_t extentSize, const std::vector<SEmulatedLvSpec>& volumes,
                                  bool asyncIoEnabled, const lin::lvm::detail::SPvHeaderExtension& extension,
                                  ITrackerSource::ptr_t& trackerSource);

// The disk of the "Lvm" layout, named after the volume group.
io::disk::disk_t::ptr_t CreateEmulatedLvmDisk(const std::string& vgName, const lin::lvm::SLvmUuid& vgUuid,
                                              uint64_t extentSize,
                                              const std::vector<SEmulatedLvSpec>& volumes,
                                              bool asyncIoEnabled,
                                              const lin::lvm::detail::SPvHeaderExtension& extension);

}  // namespace disklib::emulation
