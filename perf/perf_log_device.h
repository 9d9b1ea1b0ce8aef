#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace perf {

// What the log reader needs of a file: reads at the current position, a seek that returns the new
// position and the size. A device serves one caller at a time (the reader locks around it).
class IPerfLogDevice {
public:
    virtual ~IPerfLogDevice() = default;
    // Up to size bytes; fewer only at the end of the file.
    virtual size_t Read(void* buffer, size_t size) = 0;
    // origin 0: from the start, 1: from the current position, 2: from the end.
    virtual uint64_t Seek(int64_t offset, int origin) = 0;
    virtual uint64_t GetSize() = 0;
};

// The log file opened read-only through the POSIX file layer (without performance events of its
// own) behind a read buffer, so that the two reads of a record seldom reach the system. Failures
// are the file layer's exceptions.
std::shared_ptr<IPerfLogDevice> OpenPerfLogFile(const std::string& path);

}  // namespace perf
