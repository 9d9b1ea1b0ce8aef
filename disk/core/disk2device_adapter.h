#pragma once

#include <boost/shared_ptr.hpp>

#include "disk/core/async_io_disk.h"
#include "disk/core/decorator_base.h"
#include "disk/core/device.h"

namespace disklib {

// A disk shown as a device. Every call goes through a decorator over the disk, which supplies the
// asynchronous answers for disks that have no asynchronous face of their own.
// No lock: as safe as the disk.
class CDisk2DeviceAdapter : public IDevice, public io::disk::IAsyncIoDisk {
public:
    explicit CDisk2DeviceAdapter(const io::disk::disk_t::ptr_t& disk);

    void Read(void* buffer, io::stream_pos_t offset, size_t size) override;
    void Write(const void* buffer, io::stream_pos_t offset, size_t size) override;
    void ReadAsync(void* buffer, io::stream_pos_t offset, size_t size,
                   const io::disk::IAsyncIoTask::ptr_t& task) override;
    void WriteAsync(io::stream_pos_t offset, const buffers::CAnyBufferHolder::ptr_t& holder) override;
    bool IsAsyncIoEnabled() override;
    io::stream_size_t GetSize() override;
    uint32_t GetLogicalSectorSize() override;
    std::string GetPath4Log() override;

    uint32_t GetPreReadBufSize() override;
    size_t GetPreReadBufSizeFor(size_t requestedSize) override;
    uint32_t GetPreReadQueueDepth() override;
    void ReadAsync(io::stream_pos_t offset, size_t size, void* buffer,
                   const io::disk::IAsyncIoTask::ptr_t& task) override;
    void Flush() override;

private:
    boost::shared_ptr<io::disk::decorator_base_t> m_disk;
};

}  // namespace disklib
