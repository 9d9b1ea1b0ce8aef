#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/cnt/array.h"
#include "core/cnt/buffer_io.h"

namespace cnt {

// The default bound of string and binary lengths: 500 MiB.
inline constexpr uint32_t kDefaultBufReaderMaxDataSize = 524288000;

// Where readers take their length bound from when they are made. The agent options install their
// `BufReaderMaxDataSize` here; until then (and with a null source) the default applies.
using max_data_size_source_t = uint32_t (*)();
void SetBufReaderMaxDataSizeSource(max_data_size_source_t source) noexcept;
uint32_t GetBufReaderMaxDataSize() noexcept;

// Takes values in the buffer encoding (see CBufWriter) back out of a shared byte array. Every read is
// checked against the end of the array and every length prefix against the maximum data size, before
// anything is copied or allocated, so a peer's bytes can be read safely. A failed extraction throws
// with a context line of its own; it keeps the length field it consumed, nothing more.
//
// Not locked: one thread at a time.
class CBufReader {
public:
    using buffer_ptr = boost::shared_ptr<array_t<char>>;

    CBufReader();
    explicit CBufReader(const buffer_ptr& buffer);
    explicit CBufReader(const boost::shared_ptr<IBufferAllocator>& allocator);

    // Replaces the buffer and starts at its beginning.
    void SetBuffer(const buffer_ptr& buffer);

    bool ExtractBool();  // any non-zero byte is true
    int32_t ExtractInt();
    uint32_t ExtractUInt();
    int64_t ExtractInt64();
    uint64_t ExtractUInt64();

    // Replaces out's contents with the stored value.
    void ExtractBinary(array_t<char>& out);
    // Copies the stored value to destination and returns its length; a value longer than capacity is
    // refused before anything is copied.
    uint32_t ExtractBinary(void* destination, size_t capacity);
    // No copy: data points into the buffer and stays valid while the buffer lives.
    void ExtractBinary(const void*& data, uint64_t& size);
    // A stored text with a zero byte yields the part before it; all stored bytes are consumed.
    std::string ExtractString();

    size_t GetBuffersCount() const { return m_attached.size(); }
    // The next attached buffer.
    buffer_ptr ReadBufferPtr();
    // Appends count attached buffers read from source, each as a uint32 length and its bytes.
    void ReadBuffers(IBufferSource& source, uint32_t count);

    uint64_t GetPosition() const { return m_position; }
    // Bytes between the position and the end of the buffer.
    uint64_t GetRemaining() const;
    uint64_t GetMaxDataSize() const { return m_maxDataSize; }
    void SetMaxDataSize(uint64_t maxDataSize) { m_maxDataSize = maxDataSize; }

private:
    const char* Take(uint64_t n);
    uint32_t TakeLength(const char* invalidLengthFormat);
    template <class T>
    T TakeValue();

    uint64_t m_maxDataSize;
    buffer_ptr m_buffer;
    uint64_t m_position = 0;
    std::vector<buffer_ptr> m_attached;
    uint64_t m_attachedIndex = 0;
    boost::shared_ptr<IBufferAllocator> m_allocator;
};

}  // namespace cnt
