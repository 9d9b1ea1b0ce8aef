/*
 * Gives a shared data buffer the interface of a stream with one position that reads, skips and
 * writes all move. Reads stop at the buffer's size, while writes enlarge the buffer when they pass
 * its end.
 */
#include "io/buffers/data_buffer_io_dev.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cstring>

#include "core/exc/runtime_exc.h"
#include "io/buffers/fast_buffer.h"
#include "io/buffers/part_buffer.h"

namespace buffers {

CDataBufferIoDev::CDataBufferIoDev() : m_buffer(boost::make_shared<CFastBuffer>(0)) {}

CDataBufferIoDev::CDataBufferIoDev(const boost::shared_ptr<IDataBuffer>& buffer) : m_buffer(buffer) {
    if (!m_buffer) throw exc::runtime_exc_t("CDataBufferIoDev: Failed to create device: no buffer.");
}

// The buffer is shared and may have been shrunk below the position; that counts as nothing left,
// where a plain subtraction would wrap.
size_t CDataBufferIoDev::Available() const {
    const size_t size = m_buffer->GetSize();
    return m_position < size ? size - m_position : 0;
}

size_t CDataBufferIoDev::Read(void* dst, size_t n) {
    const size_t count = std::min(n, Available());
    if (count == 0) return 0;
    std::memcpy(dst, static_cast<const char*>(m_buffer->GetData()) + m_position, count);
    m_position += count;
    return count;
}

size_t CDataBufferIoDev::Skip(size_t n) {
    const size_t count = std::min(n, Available());
    m_position += count;
    return count;
}

size_t CDataBufferIoDev::Write(const void* src, size_t n) {
    if (n == 0) return 0;
    if (n > SIZE_MAX - m_position)
        throw exc::runtime_exc_t(
            "CDataBufferIoDev: Failed to write %1 bytes at offset %2: out of the address range.", n,
            m_position);
    const size_t end = m_position + n;
    // Only grows: writing 2 bytes at offset 3 of a 10-byte buffer keeps its size at 10.
    if (m_buffer->GetSize() < end) m_buffer->Resize(end);
    // The data pointer is fetched after Resize, which may have moved the bytes.
    std::memmove(static_cast<char*>(m_buffer->GetData()) + m_position, src, n);
    m_position = end;
    return n;
}

size_t CDataBufferIoDev::GetRemainingSize() const {
    const size_t size = m_buffer->GetSize();
    // Unlike Available, a position past the end is an error here.
    if (m_position > size) throw exc::runtime_exc_t("Invalid current offset in fast buffer device.");
    return size - m_position;
}

boost::shared_ptr<IDataBuffer> CDataBufferIoDev::GetRemainingBuffer() const {
    return boost::make_shared<CPartBuffer>(m_buffer, m_position, GetRemainingSize());
}

}  // namespace buffers
