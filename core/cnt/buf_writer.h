#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/cnt/array.h"
#include "core/cnt/buffer_io.h"

namespace cnt {

// Appends values in the buffer encoding to a shared byte array: raw little-endian integers, one-byte
// booleans, and strings and binary values as a uint32 length followed by their bytes. The array grows
// in whole mebibytes and is usually larger than what was written (GetSize). A list of separate byte
// arrays (the attached buffers) can travel beside the main buffer.
//
// Not locked: one thread at a time. The array is shared by pointer only (GetBufferPtr); whoever writes
// it while another holds it coordinates outside this class.
class CBufWriter {
public:
    using buffer_ptr = boost::shared_ptr<array_t<char>>;

    CBufWriter();
    // Room for initialSize bytes before the first growth.
    explicit CBufWriter(size_t initialSize);

    // Appends n raw bytes (data may point into this writer's own array).
    void Write(const void* data, size_t n);
    void WriteBool(bool value);
    // Serves for the unsigned 32-bit values as well.
    void WriteInt(int32_t value);
    void WriteInt64(int64_t value);
    void WriteUInt64(uint64_t value);
    // The length as uint32, then the bytes; a text of 4 GiB or more cannot be encoded and is refused
    // before anything is written.
    void WriteString(const std::string& text);
    void WriteBinary(size_t length, const void* data);
    // Appends the bytes other has written; its attached buffers are not taken.
    void Append(const CBufWriter& other);

    // A new array of exactly GetSize bytes holding a copy of what was written.
    buffer_ptr GetBuffer() const;
    // The writer's own array (larger than GetSize in general; later writes change it).
    buffer_ptr GetBufferPtr() const { return m_buffer; }
    array_t<char>* GetArray() const { return m_buffer.get(); }
    uint64_t GetSize() const { return m_size; }

    // Size 0 and the array emptied (its capacity stays).
    void Clear();
    // Drops the attached buffers and sets the size to 0; the array keeps its bytes.
    void Reset();

    // Reserves a length field and maxLength bytes behind it (growing the array first) and returns
    // where the caller writes the block. CommitDirectWrite (n) then stores n in the length field and
    // takes the block into the written bytes; n above maxLength is refused.
    char* BeginDirectWrite(size_t maxLength);
    // Without a pending BeginDirectWrite, does nothing.
    void CommitDirectWrite(uint32_t n);

    void AddBuffer(const buffer_ptr& buffer) { m_attached.push_back(buffer); }
    const std::vector<buffer_ptr>& GetBuffers() const { return m_attached; }
    // Each attached buffer as its uint32 length and then its bytes.
    void WriteBuffers(IBufferSink& sink) const;

    // Same size, its own copy of the whole array, the same (shared) attached buffers.
    boost::shared_ptr<CBufWriter> Clone() const;
    // When larger holds more bytes than the writer's array and neither is empty: copies the written
    // bytes to the start of larger, makes it the writer's array and returns true.
    bool ReplaceBuffer(const buffer_ptr& larger);

private:
    char* Reserve(size_t n);  // grows the array so that n more bytes fit after m_size
    // Appends head and then body in one growth; body may lie inside the writer's own array.
    void WriteParts(const void* head, size_t headSize, const void* body, size_t bodySize);
    template <class T>
    void WriteRaw(T value) {
        Write(&value, sizeof(value));
    }

    uint64_t m_size = 0;
    buffer_ptr m_buffer;
    // A pending direct write: the offset of its length field and the bytes reserved behind it.
    bool m_directPending = false;
    uint64_t m_directSlot = 0;
    uint64_t m_directReserved = 0;
    std::vector<buffer_ptr> m_attached;
};

}  // namespace cnt
