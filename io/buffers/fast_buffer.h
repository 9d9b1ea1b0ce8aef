#pragma once

#include <boost/core/noncopyable.hpp>
#include <cstddef>

#include "io/buffers/data_buffer.h"

namespace buffers {

// A heap buffer grown with 25 % headroom; shrinking never gives memory back or moves the bytes.
class CFastBuffer : public IDataBuffer, boost::noncopyable {
public:
    CFastBuffer() = default;
    // size bytes, not initialised.
    explicit CFastBuffer(size_t size);
    // A copy of size bytes from src.
    CFastBuffer(const void* src, size_t size);
    ~CFastBuffer() override;

    const void* GetData() const override { return m_data; }
    void* GetData() override { return m_data; }
    size_t GetSize() const override { return m_size; }
    // Keeps the block when it is large enough; otherwise reallocates to GetAllocSize (newSize). A
    // failure leaves the buffer as it was.
    void Resize(size_t newSize) override;

    // Clears the whole allocated block, not only the bytes in use.
    void Zero();
    size_t GetCapacity() const { return m_capacity; }

    // n + n / 4: the bytes allocated for n.
    static size_t GetAllocSize(size_t n);

private:
    void* m_data = nullptr;
    size_t m_capacity = 0;
    size_t m_size = 0;
};

}  // namespace buffers
