#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "core/cnt/array.h"

namespace cnt {

// Source of new byte arrays for the attached buffers a reader takes in.
class IBufferAllocator {
public:
    virtual ~IBufferAllocator() = default;
    virtual boost::shared_ptr<array_t<char>> Allocate(uint32_t size) = 0;
};

// Reads exactly size bytes or throws; timeLimit is in the source's own unit.
class IBufferSource {
public:
    virtual ~IBufferSource() = default;
    virtual void Read(void* buffer, uint32_t size, uint32_t timeLimit) = 0;
};

// Writes all size bytes or throws.
class IBufferSink {
public:
    virtual ~IBufferSink() = default;
    virtual void Write(const void* buffer, uint32_t size) = 0;
};

}  // namespace cnt
