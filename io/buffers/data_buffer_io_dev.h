#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>

#include "io/buffers/data_buffer.h"
#include "io/devices/seekable_io_dev.h"

namespace buffers {

// A device whose bytes live in a data buffer: writes overwrite from the position and grow the buffer
// (never shrinking it), reads consume from the same position. The buffer may be shared with the code
// that made the device. One thread at a time.
class CDataBufferIoDev : public io::seekable_io_dev_t {
public:
    // Over a new empty CFastBuffer.
    CDataBufferIoDev();
    // Over the buffer as it is: its bytes are readable from position 0.
    explicit CDataBufferIoDev(const boost::shared_ptr<IDataBuffer>& buffer);

    // 0 at the end, also when another holder shrank the buffer below the position.
    size_t Read(void* dst, size_t n) override;
    size_t Write(const void* src, size_t n) override;
    size_t Skip(size_t n) override;

    boost::shared_ptr<IDataBuffer> GetBuffer() const { return m_buffer; }
    uint64_t GetPosition() const { return m_position; }
    // Fails with "Invalid current offset in fast buffer device." when the buffer ends before the position.
    size_t GetRemainingSize() const;
    // The unread rest as a window into the buffer, without a copy.
    boost::shared_ptr<IDataBuffer> GetRemainingBuffer() const;

private:
    size_t Available() const;

    uint64_t m_position = 0;
    boost::shared_ptr<IDataBuffer> m_buffer;
};

}  // namespace buffers
