#pragma once

#include <cstddef>
#include <string>

#include "fs/ops/fs_types.h"
#include "fs/ops/write_request.h"

namespace fslib {

// A file open for random access. Used by one thread at a time; not copyable. Destruction closes
// the file.
class file_item_t {
public:
    file_item_t() = default;
    file_item_t(const file_item_t&) = delete;
    file_item_t& operator=(const file_item_t&) = delete;
    virtual ~file_item_t() = default;

    // True when the item was opened by OpenFileItem4Read.
    virtual bool IsReadOnly() = 0;
    virtual std::string GetPath() = 0;
    // Performs one request at the current position (see PerformWriteRequest) and returns the
    // byte count written.
    virtual stream_size_t Write(SWriteRequest request) = 0;
    // Reads at the current position.
    virtual size_t Read(void* buffer, size_t count) = 0;
    virtual void SetPosition(stream_size_t offset) = 0;
    virtual stream_size_t GetPosition() = 0;
    // Truncates or extends the file.
    virtual void SetSize(stream_size_t size) = 0;
    virtual stream_size_t GetSize() = 0;
    // Pushes buffered data to stable storage.
    virtual void Flush() = 0;
    virtual void Close() = 0;
};

}  // namespace fslib
