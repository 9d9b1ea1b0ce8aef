#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>

#include "io/buffers/data_buffer.h"

namespace buffers {

// A window into another buffer, which it keeps alive. Resizing the window resizes the parent so that
// it ends exactly at the window's new end.
class CPartBuffer : public IDataBuffer {
public:
    // The window must lie inside the parent (refused otherwise).
    CPartBuffer(const boost::shared_ptr<IDataBuffer>& parent, size_t offset, size_t length);

    const void* GetData() const override;
    void* GetData() override;
    size_t GetSize() const override { return m_length; }
    void Resize(size_t newSize) override;

private:
    boost::shared_ptr<IDataBuffer> m_parent;
    size_t m_offset;
    size_t m_length;
};

}  // namespace buffers
