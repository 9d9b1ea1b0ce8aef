#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "fs/ops/fs_types.h"

namespace fslib {

// A file open for asynchronous reading. Reads complete on the asynchronous I/O layer's threads
// through the task handed to ReadAsync.
class IFileAsyncReadHandle {
public:
    virtual ~IFileAsyncReadHandle() = default;

    virtual std::string GetPath() = 0;
    // The alignment of the handle's direct reads.
    virtual uint32_t GetAlignment() = 0;
    // Returns when every read started through the handle has completed.
    virtual void WaitAll() = 0;
    // Starts one read of count bytes at the file offset into the buffer; its completion is
    // reported through the task.
    virtual void ReadAsync(void* buffer, size_t count, stream_size_t offset,
                           const async_read_task_ptr_t& task) = 0;
};

}  // namespace fslib
