#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "fs/ops/fs_types.h"
#include "fs/ops/opened_file.h"

namespace fslib {

// A file opened for reading. Used by one thread at a time; the back-end's own class says what it
// locks. Destruction releases the underlying handle.
class file_rstream_t {
public:
    virtual ~file_rstream_t() = default;

    // The path the stream was opened for.
    virtual std::string GetPath() = 0;
    // The current size of the file.
    virtual stream_size_t GetFileSize() = 0;
    // Positions the next Read.
    virtual void SeekTo(stream_size_t offset) = 0;
    // Reads at the current position and advances it. 0 means the end of the data; callers treat
    // an all-ones result (kEndOfData) the same way.
    virtual size_t Read(void* buffer, size_t count) = 0;
    // Ends reading and releases the handle; no further calls follow.
    virtual void FinishRead() = 0;
    // The host file the stream reads its bytes from, told by what it opened (a copy must never
    // empty it for its target); none for a stream that reads no host file or cannot tell.
    virtual std::optional<opened_file_t> OpenedFile() { return std::nullopt; }
    // The host files a failed read may move on to and read instead, told by what stands at their
    // paths now (they are not open yet); none for a stream that reads one file only.
    virtual std::vector<opened_file_t> FailoverFiles() { return {}; }

    static constexpr size_t kEndOfData = static_cast<size_t>(-1);

    // True for both results that end reading.
    static bool IsEndOfData(size_t readResult) { return readResult == 0 || readResult == kEndOfData; }
};

}  // namespace fslib
