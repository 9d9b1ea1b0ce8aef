#pragma once

#include "disk/core/device_file.h"

namespace disklib::lin {

// A swap partition seen as its header page and zeros behind it: a backup keeps the page that makes
// the partition a swap area and none of the swapped-out memory. Synchronous.
class CSwapDeviceFile : public CDeviceFile {
public:
    static constexpr uint64_t kHeaderSize = 4096;

    CSwapDeviceFile(const std::string& path, bool readOnly, io::stream_size_t size);

    void Read(void* buffer, io::stream_pos_t offset, size_t size) override;
    void Read(io::stream_pos_t offset, size_t size, void* buffer) override;
};

}  // namespace disklib::lin
