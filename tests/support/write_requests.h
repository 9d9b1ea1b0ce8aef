#pragma once

// One file-item write request by mode, size and data, for the tests of the back-ends' items.
// Header only.

#include <cstdint>

#include "fs/ops/write_request.h"

namespace testsupport {

inline fslib::SWriteRequest WriteRequest(uint32_t mode, uint64_t size, const void* data = nullptr) {
    fslib::SWriteRequest request;
    request.mode = mode;
    request.size = size;
    request.data = data;
    return request;
}

}  // namespace testsupport
