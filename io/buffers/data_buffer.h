#pragma once

#include <cstddef>

namespace buffers {

// A contiguous block of bytes with a size in use, passed by boost::shared_ptr between the code that
// fills it and the code that consumes it. A data pointer stays valid until the next Resize or the
// buffer's end. Buffers carry no lock: one thread at a time (their pointers may be copied anywhere).
class IConstDataBuffer {
public:
    virtual ~IConstDataBuffer() = default;
    virtual const void* GetData() const = 0;
    virtual size_t GetSize() const = 0;
};

// The writable form: the same address as the const form, and resizing that keeps the bytes up to
// the smaller of the old and the new size.
class IDataBuffer : public IConstDataBuffer {
public:
    using IConstDataBuffer::GetData;
    virtual void* GetData() = 0;
    virtual void Resize(size_t newSize) = 0;
};

}  // namespace buffers
