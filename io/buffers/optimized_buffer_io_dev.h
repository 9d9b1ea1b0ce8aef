#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>

#include "io/buffers/data_buffer.h"
#include "io/buffers/data_buffer_io_dev.h"
#include "io/devices/binary_stream.h"
#include "io/devices/io_dev.h"

namespace buffers {

// A device in front of another that gathers small writes in memory and hands them over as one write:
// writes below kDirectWriteSize bytes are appended (without limit) until a flush, a read or a large
// write; a large write first flushes and then goes to the target without a copy; a read first flushes.
// The gathering buffer keeps its memory across flushes. No lock: one thread at a time.
class COptimizedBufferIoDev : public io::io_dev_t {
public:
    static constexpr size_t kDirectWriteSize = 1536;

    explicit COptimizedBufferIoDev(const boost::shared_ptr<io::io_dev_t>& target);
    // Gathers in the given buffer, whose content is discarded first.
    COptimizedBufferIoDev(const boost::shared_ptr<io::io_dev_t>& target,
                          const boost::shared_ptr<IDataBuffer>& buffer);
    // Flushes; a failure is logged and the unsent bytes are lost.
    ~COptimizedBufferIoDev() override;

    size_t Read(void* dst, size_t n) override;
    size_t Write(const void* src, size_t n) override;
    // Hands every gathered byte to the target, writing again after a short count; a target that takes
    // nothing fails it with the short-write text. A failure keeps the bytes the target has not taken.
    // With nothing gathered the target is not called.
    void Flush();

private:
    boost::shared_ptr<io::io_dev_t> m_target;
    boost::shared_ptr<IDataBuffer> m_buffer;
    boost::shared_ptr<CDataBufferIoDev> m_bufferDev;  // appends to m_buffer at its end
};

// The binary stream over a COptimizedBufferIoDev, with Flush. The stream does not flush when it goes;
// the device does when its last owner lets it go. One thread at a time.
class COptimizedBufferedStream : public io::binary_stream_tt {
public:
    explicit COptimizedBufferedStream(const boost::shared_ptr<io::io_dev_t>& dev);
    COptimizedBufferedStream(const boost::shared_ptr<io::io_dev_t>& dev,
                             const boost::shared_ptr<IDataBuffer>& buffer);

    // "Failed to cast binary stream device to buffered device object." when the stream's device is of
    // another kind.
    void Flush();
};

}  // namespace buffers
