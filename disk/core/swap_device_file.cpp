#include "disk/core/swap_device_file.h"

#include <algorithm>
#include <cstring>

namespace disklib::lin {

CSwapDeviceFile::CSwapDeviceFile(const std::string& path, bool readOnly, io::stream_size_t size)
    : CDeviceFile(path, readOnly, size, false) {}

void CSwapDeviceFile::Read(void* buffer, io::stream_pos_t offset, size_t size) {
    Read(offset, size, buffer);
}

void CSwapDeviceFile::Read(io::stream_pos_t offset, size_t size, void* buffer) {
    const uint64_t fromDevice = offset >= kHeaderSize ? 0 : std::min<uint64_t>(kHeaderSize - offset, size);
    if (fromDevice > 0) ReadSync(offset, fromDevice, buffer);
    std::memset(static_cast<char*>(buffer) + fromDevice, 0, size - fromDevice);
}

}  // namespace disklib::lin
