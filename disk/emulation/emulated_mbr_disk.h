#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "disk/core/disk.h"
#include "disk/emulation/emulated_disk_io_notifier.h"

namespace disklib::emulation {

// One record of an emulated MBR disk's partition list. Records are read four at a time: 0 to 3
// form the MBR's table, 4 to 7 the first EBR's, and so on; an EBR's table normally holds a
// logical partition and the link (an extended type) to the next EBR. Type 0x00 is an unused slot.
struct SEmulatedMbrPartition {
    io::disk::disk_t::ptr_t device;  // may be empty: nothing backs the partition
    uint64_t offset = 0;             // bytes from the start of the disk
    uint64_t length = 0;             // bytes
    uint8_t type = 0;
    bool bootable = false;
};

inline constexpr size_t RecsPerTable = 4;

// The partitions shown as one disk with an MBR and, for logical partitions, a chain of EBRs.
// bootCodePath (with its offset and length) replaces the MBR's built-in boot program and
// signatures by a file's bytes; empty for none. explicitDiskSize 0 makes the disk end with its
// last partition. Partitions an MBR entry cannot describe are refused, never cut short.
io::disk::disk_t::ptr_t CreateEmulatedMbrDisk(uint32_t diskId,
                                              const std::vector<SEmulatedMbrPartition>& partitions,
                                              const CEmulatedDiskIoNotifier::ptr_t& notifier, bool asyncIo,
                                              const std::string& bootCodePath, uint64_t bootCodeOffset,
                                              uint64_t bootCodeLength, uint32_t blockSize,
                                              uint64_t explicitDiskSize);

}  // namespace disklib::emulation
