#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/guid/guid.h"
#include "disk/core/disk.h"
#include "disk/emulation/emulated_disk_io_notifier.h"
#include "disk/emulation/emulated_gpt_partition.h"

namespace disklib::emulation {

// The partitions shown as one disk with a GUID partition table: protective MBR, primary header and
// entry array at the start, backup array and header at the end. Partitions must be block-aligned,
// inside the usable area and apart from each other. bootCodePath, when not empty, gives the
// protective MBR's boot code and signatures (its first block). explicitLength 0 ends the disk right
// after the backup structures; otherwise the backup goes to the end of that length.
io::disk::disk_t::ptr_t CreateEmulatedGptDisk(const guid::guid_t& diskGuid,
                                              const std::vector<SEmulatedGptPartition>& partitions,
                                              const CEmulatedDiskIoNotifier::ptr_t& notifier, bool asyncIo,
                                              uint32_t blockSize, const std::string& bootCodePath,
                                              uint64_t explicitLength);
io::disk::disk_t::ptr_t CreateEmulatedGptDisk(const guid::guid_t& diskGuid,
                                              const std::vector<SEmulatedGptPartition>& partitions,
                                              const CEmulatedDiskIoNotifier::ptr_t& notifier, bool asyncIo,
                                              uint32_t blockSize, uint64_t explicitLength);
io::disk::disk_t::ptr_t CreateEmulatedGptDisk(const guid::guid_t& diskGuid,
                                              const std::vector<SEmulatedGptPartition>& partitions,
                                              const CEmulatedDiskIoNotifier::ptr_t& notifier, bool asyncIo,
                                              uint32_t blockSize);

}  // namespace disklib::emulation
