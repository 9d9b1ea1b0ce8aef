#pragma once

#include <cstddef>
#include <string>

#include "fs/ops/fs_types.h"

namespace fslib {

// A file opened for writing. Used by one thread at a time. Destruction closes the stream when it
// is still open.
class file_wstream_t {
public:
    virtual ~file_wstream_t() = default;

    // Positions the next write.
    virtual void SeekTo(stream_size_t offset) = 0;
    // Writes at the current position and advances it; kWriteFailed (all ones) means failure.
    virtual size_t Write(const void* data, size_t count) = 0;
    // Writes count zero bytes at the current position and returns how many it wrote.
    virtual stream_size_t WriteZeroes(size_t count) = 0;
    // The path the stream was opened for.
    virtual std::string GetPath() = 0;
    // Pushes buffered data to stable storage.
    virtual void Flush() = 0;
    // Flushes where the back-end asks for it, then releases the handle; later calls do nothing.
    virtual void Close() = 0;

    static constexpr size_t kWriteFailed = static_cast<size_t>(-1);
};

}  // namespace fslib
