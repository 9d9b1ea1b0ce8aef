#pragma once

#include <cstdint>

#include "disk/core/device.h"

namespace disklib::lin {

// A device that stands for a Linux volume: everything Linux volume managers lay out counts in
// 512-byte sectors, whatever the sectors of the device below, so the device reports 512.
class CLinuxDevice : public IDevice {
public:
    uint32_t GetLogicalSectorSize() override { return 512; }
};

}  // namespace disklib::lin
