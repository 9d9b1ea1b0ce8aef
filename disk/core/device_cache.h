#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>

#include "disk/core/device.h"

namespace disklib::cached {

// A cache in front of a device: told which device stands behind it on every call, it decides what
// it takes from that device and what it keeps itself. Each cache says what may run in parallel.
class IDeviceCache {
public:
    using ptr_t = boost::shared_ptr<IDeviceCache>;

    // The bytes of the device's range as the cache sees them.
    virtual void Read(const IDevice::ptr_t& device, void* buffer, io::stream_pos_t offset, size_t length) = 0;
    // Takes the bytes for the device's range.
    virtual void Write(const IDevice::ptr_t& device, const void* buffer, io::stream_pos_t offset,
                       size_t length) = 0;
    // As Read, reporting to the task.
    virtual void ReadAsync(const IDevice::ptr_t& device, void* buffer, io::stream_pos_t offset, size_t length,
                           const io::disk::IAsyncIoTask::ptr_t& task) = 0;
    virtual ~IDeviceCache() = default;
};

}  // namespace disklib::cached
