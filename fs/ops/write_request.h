#pragma once

#include <cstdint>

namespace fslib {

// One write of a file item, passed by value.
struct SWriteRequest {
    enum EMode : uint32_t {
        // Writes the size bytes at data.
        kWriteData = 0,
        // Writes size zero bytes; data is not read.
        kWriteZeroes = 1,
        // Writes nothing and reports size bytes as written: the range keeps its previous content.
        kKeepContent = 2,
    };

    uint64_t size = 0;
    const void* data = nullptr;
    // Carried with the request. The StoreOnce back-end reads it as its extend flag: non-zero grows
    // the object up to the end of each data chunk before the chunk is written. The other back-ends
    // do not read it.
    uint32_t reserved = 0;
    uint32_t mode = kWriteData;
};

// Throws exc::runtime_exc_t "Unsupported write mode '<mode>'".
[[noreturn]] void ThrowUnsupportedWriteMode(uint32_t mode);

// Carries out one request through a file item's own actions, so that every back-end reads the
// modes alike: writeData(data, size) and writeZeroes(size) return the byte count written;
// keepContent(size) passes over the range (a back-end moves its position past it) and the request
// counts as size bytes written. Any other mode fails before an action runs.
template <class WriteData, class WriteZeroes, class KeepContent>
uint64_t PerformWriteRequest(const SWriteRequest& request, WriteData&& writeData, WriteZeroes&& writeZeroes,
                             KeepContent&& keepContent) {
    switch (request.mode) {
        case SWriteRequest::kWriteData:
            return writeData(request.data, request.size);
        case SWriteRequest::kWriteZeroes:
            return writeZeroes(request.size);
        case SWriteRequest::kKeepContent:
            keepContent(request.size);
            return request.size;
        default:
            ThrowUnsupportedWriteMode(request.mode);
    }
}

}  // namespace fslib
