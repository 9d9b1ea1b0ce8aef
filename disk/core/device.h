#pragma once

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

#include "disk/core/disk.h"
#include "io/buffers/any_buffer_holder.h"
#include "io/devices/disk_async_io_task.h"
#include "threads/synch/completion_port.h"

namespace io::message {
class IMessageDevice;
}  // namespace io::message

namespace disklib {

// The same storage as a disk seen with the buffer first (buffer, offset, size): what emulation,
// partition layouts and volume managers are built from. WriteAsync and IsAsyncIoEnabled have the
// signatures of io::disk::IAsyncIoDisk, so a device with that face serves both with one function.
//
// Owned by shared pointers (CreateMessageDevice needs the device's own shared pointer). No lock of
// its own: each device says what may run in parallel.
class IDevice : public boost::enable_shared_from_this<IDevice> {
public:
    using ptr_t = boost::shared_ptr<IDevice>;

    virtual ~IDevice() = default;
    virtual void Read(void* buffer, io::stream_pos_t offset, size_t size) = 0;
    virtual void Write(const void* buffer, io::stream_pos_t offset, size_t size) = 0;
    // As io::disk::IAsyncIoDisk::ReadAsync, buffer first.
    virtual void ReadAsync(void* buffer, io::stream_pos_t offset, size_t size,
                           const io::disk::IAsyncIoTask::ptr_t& task) = 0;
    virtual void WriteAsync(io::stream_pos_t offset, const buffers::CAnyBufferHolder::ptr_t& holder) = 0;
    virtual bool IsAsyncIoEnabled() = 0;
    virtual io::stream_size_t GetSize() = 0;
    virtual io::stream_size_t TryGetSize() { return GetSize(); }
    virtual uint32_t GetLogicalSectorSize() = 0;
    virtual std::string GetPath4Log() = 0;
    virtual void OnReserved() {}
    // The device served to a peer through messages; failures of the served requests go to errorPort.
    // Throws boost::bad_weak_ptr when the device is not owned by a shared pointer.
    virtual boost::shared_ptr<io::message::IMessageDevice> CreateMessageDevice(
        const synch::completion_port_ptr_t& errorPort);
};

}  // namespace disklib
