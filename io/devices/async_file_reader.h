#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "io/devices/disk_async_io_task.h"

namespace io {

// Reads one open file asynchronously: ReadAsync returns at once and the task is told later, on the
// reader's own thread, whether the read delivered all size bytes. The buffer belongs to the caller
// and must stay valid until the task has been told.
class IAsyncFileReader {
public:
    virtual ~IAsyncFileReader() = default;
    virtual void ReadAsync(uint64_t offset, uint32_t size, void* buffer,
                           const boost::shared_ptr<disk::IAsyncIoTask>& task) = 0;
};

}  // namespace io
