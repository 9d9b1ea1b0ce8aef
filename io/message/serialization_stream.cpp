#include "io/message/serialization_stream.h"

#include <cstring>

#include "core/exc/runtime_exc.h"
#include "io/message/blob.h"

namespace io::message {

CSerializationStream::CSerializationStream(const boost::shared_ptr<Blob>& blob) : m_blob(blob) {
    if (!blob)
        throw exc::runtime_exc_t(
            "CSerializationStream::CSerializationStream(): Incorrect parameter <data: {null}>");
    m_cursor = static_cast<char*>(blob->GetData());
    m_size = static_cast<int32_t>(static_cast<uint32_t>(blob->GetLength()));
}

void CSerializationStream::Write(const void* data, int32_t count) {
    if (count == 0) return;
    if (count < 0 || count > GetRemaining())
        throw exc::runtime_exc_t(
            "CSerializationStream::Write(): Failed to write into buffer, not enough space");
    std::memcpy(m_cursor, data, static_cast<size_t>(count));
    m_cursor += count;
    m_position += count;
}

void CSerializationStream::Read(void* data, int32_t count) {
    if (count == 0) return;
    if (count < 0 || count > GetRemaining())
        throw exc::runtime_exc_t("CSerializationStream::Read(): Failed to read from buffer, not enough data");
    std::memcpy(data, m_cursor, static_cast<size_t>(count));
    m_cursor += count;
    m_position += count;
}

}  // namespace io::message
