#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>

#include "io/buffers/bufs_pool.h"
#include "io/buffers/data_buffer.h"
#include "io/buffers/pooled_buf.h"
#include "io/message/message_data.h"

namespace io::message {

// The byte item of a message (type 1) and the buffer a generic message builds and parses its frame
// in. Its storage is a pooled block, so the steady flow of messages reuses blocks; the block may be
// larger than the length in use (the capacity). Its payload travels after the frame, never inside it.
// Not copyable; one thread at a time.
class Blob : public IMessageData {
public:
    using pool_ptr = boost::shared_ptr<io::block::bufs_pool_t>;
    // Exclusive: the largest blob holds one byte less. Failure texts print the limit itself.
    static constexpr size_t kSizeLimit = 0x7FFFFFFB;
    // Blocks taken with kZeroFill are cleared; any other init leaves the block as the pool hands it out.
    static constexpr int kZeroFill = 1;
    static constexpr int kNoFill = 2;

    // size bytes (none: no storage) on the pool, which must not be null.
    Blob(size_t size, int init, const pool_ptr& pool);
    explicit Blob(const pool_ptr& pool);
    // Wraps a pooled block and its pool; length is taken as passed.
    Blob(const boost::shared_ptr<io::block::CPooledBuf>& buffer, size_t length);
    // A copy of size bytes on the process-wide pool.
    Blob(const void* data, size_t size);
    Blob(const Blob&) = delete;
    Blob& operator=(const Blob&) = delete;

    static boost::shared_ptr<Blob> Create(size_t size, int init);
    static boost::shared_ptr<Blob> Create(size_t size, int init, const pool_ptr& pool);
    static boost::shared_ptr<Blob> Create(const pool_ptr& pool);
    static boost::shared_ptr<Blob> Create();
    static boost::shared_ptr<Blob> Create(const void* data, size_t size);

    // Null without storage.
    void* GetData();
    const void* GetData() const;
    size_t GetLength() const { return m_length; }
    size_t GetCapacity() const;
    const pool_ptr& GetPool() const { return m_pool; }
    // 0 releases the block; within the capacity only the length changes (the data stays where it
    // is); beyond it the block grows, keeping its bytes. New bytes are not cleared.
    void Resize(size_t size);
    // Makes room for size bytes without changing the length.
    void Reserve(size_t size);
    // Hands out the block cut to the length and leaves the blob empty without storage.
    boost::shared_ptr<buffers::IDataBuffer> Detach();

    EMessageDataType GetType() const override { return enBlob; }
    uint32_t GetSize() const override { return static_cast<uint32_t>(m_length) + 4; }
    void Write(CSerializationStream& stream) const override;
    void Read(CSerializationStream& stream) override;
    // The length, then the bytes. Reading never reserves ahead of the bytes: over a memory stream a
    // length beyond what is left fails at once, other streams grow the block as bytes arrive.
    void Write(io::binary_stream_tt& stream) const override;
    void Read(io::binary_stream_tt& stream) override;
    // "(Blob) Length = <length>, Capacity = <capacity>".
    std::string ToString() const override;

private:
    pool_ptr m_pool;                                    // never null
    boost::shared_ptr<io::block::CPooledBuf> m_buffer;  // null without storage
    size_t m_length = 0;
};

}  // namespace io::message
