#include "io/buffers/part_buffer.h"

#include "core/exc/runtime_exc.h"

namespace buffers {

CPartBuffer::CPartBuffer(const boost::shared_ptr<IDataBuffer>& parent, size_t offset, size_t length)
    : m_parent(parent), m_offset(offset), m_length(length) {
    const size_t parentSize = m_parent ? m_parent->GetSize() : 0;
    if (!m_parent || offset > parentSize || length > parentSize - offset)
        throw exc::runtime_exc_t(
            "CPartBuffer: Failed to create buffer window: offset %1 and length %2 exceed the parent size %3.",
            offset, length, parentSize);
}

// Both forms go through the parent's writable form, as the window may be written through either.
const void* CPartBuffer::GetData() const {
    return static_cast<char*>(m_parent->GetData()) + m_offset;
}

void* CPartBuffer::GetData() {
    return static_cast<char*>(m_parent->GetData()) + m_offset;
}

void CPartBuffer::Resize(size_t newSize) {
    m_parent->Resize(m_offset + newSize);
    m_length = newSize;
}

}  // namespace buffers
