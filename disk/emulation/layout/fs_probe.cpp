/*
 * Labels a partition's file system from a single sector; a std::exception becomes a label too, so
 * one unreadable sector cannot fail the caller.
 */
#include "disk/emulation/layout/fs_probe.h"

#include <vector>

#include "core/util/fs_label.h"

namespace disklib::layout {

std::string ProbeFsType(const IDevice::ptr_t& device, uint64_t offset) {
    try {
        std::vector<uint8_t> sector(device->GetLogicalSectorSize());
        device->Read(sector.data(), offset, sector.size());
        return util::DetectFatType(sector);
    } catch (const std::exception&) {
        return "UNDEFINED";
    }
}

}  // namespace disklib::layout
