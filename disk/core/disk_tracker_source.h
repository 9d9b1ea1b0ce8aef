#pragma once

#include "disk/core/disk.h"
#include "disk/ctk/tracker_source.h"

namespace disklib {

// A disk asked for change trackers as a tracker source: when emulation puts a device over a disk,
// the device-to-disk adapter above it still answers tracker requests from the disk below.
// No lock: as safe as the disk.
class CDiskTrackerSource : public ITrackerSource {
public:
    explicit CDiskTrackerSource(const io::disk::disk_t::ptr_t& disk) : m_disk(disk) {}

    io::ctk::ctk_tracker_cursor_t::ptr_t TryCreateTracker(
        uint64_t size, uint64_t blockSize, const io::ctk::ICtkSpec::ptr_t& spec,
        const io::ctk::tracker_context_ptr_t& context) override;
    cnt::CBlocksBitMask::ptr_t TryCreateDefinedBlockMask(uint64_t blockSize) override;

private:
    io::disk::disk_t::ptr_t m_disk;
};

}  // namespace disklib
