#pragma once

#include <boost/shared_ptr.hpp>

#include "disk/core/async_io_disk.h"
#include "disk/core/device.h"
#include "disk/core/device_cache.h"

namespace disklib::cached {

// A device whose reads and writes all go to a cache that is told which device stands behind it.
// Size, sector size and the asynchronous queries are the device's; the name is the device's marked
// " (cached)". Writes are bounded by the device size; reads are not checked here.
// No lock of its own: as safe for parallel use as its cache and its device.
class CCacheBackedDevice : public IDevice, public io::disk::IAsyncIoDisk {
public:
    CCacheBackedDevice(const IDevice::ptr_t& device, const IDeviceCache::ptr_t& cache);
    ~CCacheBackedDevice() override;

    // Failures inside "Failed to read from cache backed device. Requested offset: [O]. Data size: [L]."
    void Read(void* buffer, io::stream_pos_t offset, size_t size) override;
    // "Attempted to write beyond device boundary." when the range passes the device end; failures
    // inside "Failed to write into cache backed device. Requested offset: [O]. Data size: [L]."
    void Write(const void* buffer, io::stream_pos_t offset, size_t size) override;
    void ReadAsync(void* buffer, io::stream_pos_t offset, size_t size,
                   const io::disk::IAsyncIoTask::ptr_t& task) override;
    // The synchronous Write of the holder's bytes: done when the call returns.
    void WriteAsync(io::stream_pos_t offset, const buffers::CAnyBufferHolder::ptr_t& holder) override;
    bool IsAsyncIoEnabled() override;
    io::stream_size_t GetSize() override;
    uint32_t GetLogicalSectorSize() override;
    std::string GetPath4Log() override;

    uint32_t GetPreReadBufSize() override;
    // The device face's GetPreReadBufSize, whatever the size asked about.
    size_t GetPreReadBufSizeFor(size_t requestedSize) override;
    uint32_t GetPreReadQueueDepth() override;
    void ReadAsync(io::stream_pos_t offset, size_t size, void* buffer,
                   const io::disk::IAsyncIoTask::ptr_t& task) override;
    // The device face's Flush when it is enabled, else nothing; the cache keeps what it holds.
    void Flush() override;

private:
    IDevice::ptr_t m_device;
    IDeviceCache::ptr_t m_cache;
    io::disk::IAsyncIoDisk::ptr_t m_asyncFace;  // the device's, or empty
};

}  // namespace disklib::cached
