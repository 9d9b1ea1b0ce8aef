#pragma once

#include <cstddef>

#include "io/devices/io_dev.h"

namespace io {

// A device whose reader can move forward without copying.
class seekable_io_dev_t : public io_dev_t {
public:
    // Moves the read position forward by up to n bytes and returns how far it moved (fewer than n only
    // at the end of the data).
    virtual size_t Skip(size_t n) = 0;
};

}  // namespace io
