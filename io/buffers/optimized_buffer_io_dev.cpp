/*
 * Routes writes by size, with Flush as the one way gathered bytes leave for the target. Large
 * writes, reads, the destructor and the stream's own Flush all go through it. m_buffer holds the
 * bytes and m_bufferDev the position of the next one, so code that resizes the buffer must also
 * put a device with a matching position in place.
 */
#include "io/buffers/optimized_buffer_io_dev.h"

#include <boost/make_shared.hpp>
#include <cstring>

#include "core/exc/runtime_exc.h"
#include "io/buffers/fast_buffer.h"
#include "logging/log_section.h"

namespace buffers {

COptimizedBufferIoDev::COptimizedBufferIoDev(const boost::shared_ptr<io::io_dev_t>& target)
    : COptimizedBufferIoDev(target, boost::make_shared<CFastBuffer>()) {}

COptimizedBufferIoDev::COptimizedBufferIoDev(const boost::shared_ptr<io::io_dev_t>& target,
                                             const boost::shared_ptr<IDataBuffer>& buffer)
    : m_target(target), m_buffer(buffer), m_bufferDev(boost::make_shared<CDataBufferIoDev>(buffer)) {
    m_buffer->Resize(0);
}

COptimizedBufferIoDev::~COptimizedBufferIoDev() {
    try {
        Flush();
    } catch (const std::exception& e) {
        if (!logging::default_section.IsClosed())
            logging::default_section.Error("Failed to flush fast buffer data.", e);
    }
}

void COptimizedBufferIoDev::Flush() {
    const size_t size = m_buffer->GetSize();
    if (size == 0) return;
    const char* const data = static_cast<const char*>(m_buffer->GetData());
    size_t sent = 0;
    try {
        while (sent < size) {
            const size_t taken = m_target->Write(data + sent, size - sent);
            // Zero would keep the loop running forever, and a count above what was offered would
            // end it as if all had gone, so both fail.
            if (taken == 0 || taken > size - sent) io::stream_detail::ThrowShortWrite(sent, size);
            sent += taken;
        }
    } catch (...) {
        // The bytes the target took leave the buffer, so that a second flush does not send them twice.
        if (sent != 0) {
            char* const bytes = static_cast<char*>(m_buffer->GetData());
            std::memmove(bytes, bytes + sent, size - sent);
            m_buffer->Resize(size - sent);
            // A new device starts at position 0; skipping the kept bytes puts the next write
            // behind them. With 25 of 60 bytes sent, 35 stay and the position becomes 35.
            m_bufferDev = boost::make_shared<CDataBufferIoDev>(m_buffer);
            m_bufferDev->Skip(size - sent);
        }
        throw;
    }
    m_buffer->Resize(0);
    m_bufferDev = boost::make_shared<CDataBufferIoDev>(m_buffer);
}

size_t COptimizedBufferIoDev::Write(const void* src, size_t n) {
    if (n < kDirectWriteSize) return m_bufferDev->Write(src, n);
    // The gathered bytes were written earlier, so they must reach the target first to keep the
    // order.
    Flush();
    // The target's count is returned as it is: a short large write is left to the caller, while a
    // flush writes again.
    return m_target->Write(src, n);
}

size_t COptimizedBufferIoDev::Read(void* dst, size_t n) {
    Flush();
    return m_target->Read(dst, n);
}

COptimizedBufferedStream::COptimizedBufferedStream(const boost::shared_ptr<io::io_dev_t>& dev)
    : io::binary_stream_tt(boost::make_shared<COptimizedBufferIoDev>(dev)) {}

COptimizedBufferedStream::COptimizedBufferedStream(const boost::shared_ptr<io::io_dev_t>& dev,
                                                   const boost::shared_ptr<IDataBuffer>& buffer)
    : io::binary_stream_tt(boost::make_shared<COptimizedBufferIoDev>(dev, buffer)) {}

void COptimizedBufferedStream::Flush() {
    const auto device = boost::dynamic_pointer_cast<COptimizedBufferIoDev>(m_device);
    if (!device) throw exc::runtime_exc_t("Failed to cast binary stream device to buffered device object.");
    device->Flush();
}

}  // namespace buffers
