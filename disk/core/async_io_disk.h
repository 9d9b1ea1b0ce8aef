#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>

#include "disk/core/disk.h"
#include "io/buffers/any_buffer_holder.h"
#include "io/devices/disk_async_io_task.h"

namespace io::disk {

// The asynchronous face of a disk or device. A disk that offers it derives from disk_t (or
// flushable_disk_t) and from this interface; callers reach it with a dynamic cast of the disk pointer.
// No lock of its own: each implementation says what may run in parallel.
class IAsyncIoDisk {
public:
    using ptr_t = boost::shared_ptr<IAsyncIoDisk>;

    virtual ~IAsyncIoDisk() = default;
    // The read-ahead buffer callers should use, in bytes; 0 when read-ahead is off.
    virtual uint32_t GetPreReadBufSize() = 0;
    // The read-ahead buffer for requests of requestedSize bytes.
    virtual size_t GetPreReadBufSizeFor(size_t requestedSize) = 0;
    // How many read-ahead requests callers may keep in flight; 0 when read-ahead is off.
    virtual uint32_t GetPreReadQueueDepth() = 0;
    // Callers should use ReadAsync and WriteAsync; when false, wrappers fall back to Read and Write.
    virtual bool IsAsyncIoEnabled() = 0;
    // Starts a read of size bytes into buffer. The task is told exactly once, possibly before the
    // call returns; the buffer stays the caller's to keep valid until then.
    virtual void ReadAsync(stream_pos_t offset, size_t size, void* buffer,
                           const IAsyncIoTask::ptr_t& task) = 0;
    // Writes the holder's bytes at offset, without a completion task: a failure surfaces on a later
    // call. Without asynchronous I/O the write has finished when the call returns.
    virtual void WriteAsync(stream_pos_t offset, const buffers::CAnyBufferHolder::ptr_t& holder) = 0;
    // Waits for every write started so far and makes it durable.
    virtual void Flush() = 0;
};

}  // namespace io::disk
