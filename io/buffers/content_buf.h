#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>

#include "io/buffers/bufs_pool.h"
#include "io/buffers/data_buffer.h"
#include "io/buffers/obj_pool_ex.h"
#include "io/devices/io_dev.h"

namespace io::block {

class CContentBuf;
class CContentBufReader;
using content_buf_ptr = pool::TObjPoolExPtr<CContentBuf>;
using content_buf_const_ptr = pool::TObjPoolExConstPtr<CContentBuf>;

// The payload of a data block: bytes whose start is aligned to 4096 inside a block borrowed from the
// process-wide buffer pool, so that they can go to unbuffered I/O as they are. Content buffers live
// in records of the pools manager's content-buffer pool and are passed around by its pointers; the
// block goes back to the buffer pool with the buffer.
//
// The block is not cleared when it is taken: bytes past the size in use may be an earlier user's.
// Every way out (serial form, reader) stops at the size in use.
//
// One thread at a time uses a buffer (its bytes and size carry no lock); its pointers may be copied
// and released on any thread.
class CContentBuf : public buffers::IDataBuffer {
public:
    static constexpr size_t kAlignment = 4096;
    static constexpr size_t kDefaultFactor = 0x40000;
    static constexpr size_t kDefaultReservation = 0x21000;
    // Above this size Recreate takes the reserve policy, at or below it the page policy.
    static constexpr size_t kPagePolicyLimit = 317849;
    static constexpr size_t kHeaderSize = 4;

    // Made only inside a pool record by the creators. Fails when the block cannot hold size bytes
    // behind its alignment shift.
    CContentBuf(block_t block, size_t size, boost::shared_ptr<bufs_pool_t> pool);
    CContentBuf(const CContentBuf&) = delete;
    CContentBuf& operator=(const CContentBuf&) = delete;
    // Gives the block back to the buffer pool unless a reader still holds it (a failure is logged).
    ~CContentBuf() override;

    // Page policy: a block of exactly ((size + 4095) / 4096 + 1) pages, matched exactly by the pool.
    static content_buf_ptr Create(size_t size);
    // Reserve policy: a block of at least reservation + factor × ⌈size / factor⌉ bytes.
    static content_buf_ptr CreateReserved(size_t size, size_t factor, size_t reservation);
    static content_buf_ptr CreateDefault(size_t size);
    // The same buffer with its size set to size when its capacity allows (no zeroing); otherwise the
    // pointer is released and a new buffer made (reserve policy above 317849 bytes, else pages).
    static content_buf_ptr Recreate(content_buf_ptr buffer, size_t size);

    const void* GetData() const override { return m_data; }
    void* GetData() override { return m_data; }
    size_t GetSize() const override { return m_size; }
    // Shrink only: the dropped bytes are zeroed. Growing fails, even below the capacity.
    void Resize(size_t n) override;
    // Resize without clearing the dropped bytes.
    void SetUsedSize(size_t n);

    size_t GetCapacity() const { return m_capacity; }
    size_t GetBlockSize() const { return m_block ? m_block->size() : 0; }
    // The bytes of the block behind the shift.
    size_t GetBlockRoom() const;
    bool CanHold(size_t n) const { return GetBlockRoom() >= n; }
    void CheckLimit(size_t n) const;

    size_t GetSerializedSize() const { return m_size + kHeaderSize; }
    static size_t GetSerializedSize(size_t n) { return n + kHeaderSize; }
    static size_t GetUsedSize(size_t serializedSize);

    // uint32 size in use, then the bytes.
    void Serialize(io_dev_t& stream) const;
    // The length is checked against the buffer reader's bound before a block is taken for it.
    static content_buf_ptr Deserialize(io_dev_t& stream);

    // A device reading the current content. It shares the block: a block a reader still holds is
    // not given back to the pool with the buffer but freed with the last reader.
    boost::shared_ptr<CContentBufReader> CreateReader() const;
    // Gives the block back now; capacity and size become 0.
    void ReleaseBlock();

private:
    static content_buf_ptr Construct(block_t block, size_t size, const boost::shared_ptr<bufs_pool_t>& pool);
    void CheckShrink(size_t n) const;
    static void GiveBack(const block_t& block, const boost::shared_ptr<bufs_pool_t>& pool);

    uint64_t m_capacity;
    uint64_t m_size;
    block_t m_block;
    boost::shared_ptr<bufs_pool_t> m_pool;
    uint64_t m_shift;
    char* m_data;
};

// A read-only device over the content a buffer had when the reader was made.
class CContentBufReader : public io_dev_t {
public:
    CContentBufReader(block_t block, uint64_t shift, uint64_t size);

    size_t Read(void* dst, size_t n) override;
    size_t Write(const void* src, size_t n) override;  // always fails
    bool HasData() const { return m_position < m_end; }

private:
    uint64_t m_position;
    uint64_t m_end;
    block_t m_block;
};

}  // namespace io::block
