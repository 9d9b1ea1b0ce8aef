#pragma once

#include <cstdint>
#include <string>

#include "io/blocks/data_block.h"
#include "io/buffers/content_buf.h"
#include "io/buffers/obj_pool.h"
#include "io/devices/io_dev.h"

namespace io::block {

// Where a block belongs: its ordinal number, its offset and its size. Binary form: uint64 ordinal,
// uint64 offset, uint32 size (so a size of 4 GiB or more cannot be written and is refused).
class SBlockIdentity {
public:
    SBlockIdentity() = default;
    SBlockIdentity(uint64_t ordinal, uint64_t offset, uint64_t size)
        : m_ordinal(ordinal), m_offset(offset), m_size(size) {}

    uint64_t GetOrdinal() const { return m_ordinal; }
    uint64_t GetOffset() const { return m_offset; }
    uint64_t GetSize() const { return m_size; }
    void SetOrdinal(uint64_t ordinal) { m_ordinal = ordinal; }
    void SetOffset(uint64_t offset) { m_offset = offset; }
    void SetSize(uint64_t size) { m_size = size; }

    // "Ordinal number: <n>, offset: <n>, size: <n>".
    std::string ToString() const;

    static constexpr size_t kSerializedSize = 20;
    void Serial(io_dev_t& stream) const;
    // Fills ordinal, offset and size in that order: a failure may leave the first ones changed.
    void Unserialize(io_dev_t& stream);

private:
    uint64_t m_ordinal = 0;
    uint64_t m_offset = 0;
    uint64_t m_size = 0;
};

class CFibBlock;
using fib_block_ptr = pool::CObjPoolPtr<CFibBlock>;

// A block identity with an optional data block; without one it is a sparse block (a place and a size,
// no content). Pooled through the pools manager's FIB-block pool; one thread at a time uses a block,
// its pointers may be copied and released anywhere.
//
// Binary form: the identity, a uint32 data flag (1 with a data block; any value but 0 reads as 1), and
// the data block's form.
class CFibBlock {
public:
    CFibBlock() = default;
    CFibBlock(const CFibBlock&) = delete;
    CFibBlock& operator=(const CFibBlock&) = delete;

    // A block of the pool without a data block; its identity is whatever the creator sets.
    static fib_block_ptr Allocate();
    static fib_block_ptr Create(uint64_t offset, uint64_t ordinal, uint64_t size);
    // The size is the data block's original size; the data block is shared.
    static fib_block_ptr Create(uint64_t offset, uint64_t ordinal, const data_block_ptr& dataBlock);
    // A new uncompressed data block over the content.
    static fib_block_ptr Create(uint64_t offset, uint64_t ordinal, const content_buf_ptr& content);
    // The identity and a plain clone of the data block, which shares the content buffer.
    static fib_block_ptr Clone(const CFibBlock& other);

    const SBlockIdentity& GetIdentity() const { return m_identity; }
    SBlockIdentity& GetIdentity() { return m_identity; }
    bool IsSparse() const { return !m_dataBlock; }
    data_block_ptr GetDataBlock() const { return m_dataBlock; }
    CDataBlock& GetDataBlockRef();
    const CDataBlock& GetDataBlockRef() const;
    void ReleaseDataBlock() noexcept { m_dataBlock.reset(); }

    // The data flag and the data block's form; the identity is not counted.
    uint64_t GetSerializedDataSize() const;
    // "Block ID:[<ordinal>],offset:[<offset>],size:[<size>],Data block" (or "Sparse block").
    std::string ToString() const;

    void Serial(io_dev_t& stream) const;
    static fib_block_ptr Unserialize(io_dev_t& stream);

private:
    SBlockIdentity m_identity;
    data_block_ptr m_dataBlock;
};

}  // namespace io::block
