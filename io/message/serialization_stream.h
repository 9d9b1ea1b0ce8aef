#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>

namespace io::message {

class Blob;

// A bounded cursor over a blob's bytes, through which message items write themselves into a frame
// and read themselves back. It keeps the data pointer and length the blob had when the stream was
// made, so the blob must not be resized while the stream runs. One thread at a time.
class CSerializationStream {
public:
    explicit CSerializationStream(const boost::shared_ptr<Blob>& blob);
    CSerializationStream(const CSerializationStream&) = delete;
    CSerializationStream& operator=(const CSerializationStream&) = delete;

    // Transfers count bytes at the cursor; more than what is left fails and moves nothing.
    void Write(const void* data, int32_t count);
    void Read(void* data, int32_t count);
    // The bytes between the cursor and the end; a length read from the frame is checked against it
    // before anything is allocated for it.
    int32_t GetRemaining() const { return m_size - m_position; }
    int32_t GetPosition() const { return m_position; }

private:
    boost::shared_ptr<Blob> m_blob;
    char* m_cursor;
    int32_t m_position = 0;
    int32_t m_size;
};

}  // namespace io::message
