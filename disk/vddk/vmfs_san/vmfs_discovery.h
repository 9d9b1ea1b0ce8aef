#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/guid/guid.h"
#include "disk/core/disk.h"

namespace disklib::vmfs_san {

using lvid_device_map_t = std::map<guid::guid_t, std::string>;
// Opens a device named in the specification for reading, without asynchronous I/O.
using device_opener_t = std::function<io::disk::disk_t::ptr_t(const std::string& name)>;

inline constexpr uint32_t kVmfsHeaderMagic = 0xc001d00d;
inline constexpr uint8_t kVmfsMbrType = 0xFB;
extern const guid::guid_t kVmfsGptType;

// A read-only device file of the host, as the disk opens its extents.
io::disk::disk_t::ptr_t OpenVmfsDevice(const std::string& name);

// Looks for a VMFS volume header at (base + 1 MiB) x 1, 2, 4 and 8; positions whose 512 bytes do not
// lie inside the device are passed over as holding no header.
bool TryReadVmfsVolumeInfo(io::disk::disk_t& disk, uint64_t base, guid::guid_t& lvid);
// The starts of the MBR (type 0xFB) or GPT (VMFS type) partitions; "Unable to recognize VMFS
// partition." when there is none.
std::vector<uint64_t> GetVmfsPartitionOffsets(const io::disk::disk_t::ptr_t& disk);
// The LVIDs found from the device start and from each VMFS partition; "Unable to recognize VMFS
// volume." when there is none.
std::vector<guid::guid_t> GetVmfsVolumeLvids(const io::disk::disk_t::ptr_t& disk);
// One pass over the devices in order; the first device to report an LVID keeps it.
lvid_device_map_t GetLvidDeviceMap(const std::vector<std::string>& devices,
                                   const device_opener_t& open = OpenVmfsDevice);
// GetLvidDeviceMap, tried DiskLvidRetryCount times with DiskLvidRetryTimeoutMs between tries
// (through synch::Sleep, so tests replace the clock).
lvid_device_map_t BuildLvidDeviceMap(const std::vector<std::string>& devices,
                                     const device_opener_t& open = OpenVmfsDevice);
// The same with the attempts and the wait given.
lvid_device_map_t BuildLvidDeviceMap(const std::vector<std::string>& devices, const device_opener_t& open,
                                     uint32_t attempts, uint32_t waitMs);

}  // namespace disklib::vmfs_san
