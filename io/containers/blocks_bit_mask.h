#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "core/cnt/array.h"
#include "io/devices/binary_stream.h"
#include "io/devices/io_dev.h"

namespace cnt {

// One bit per fixed-size block of a byte range: the disk library's change and allocation maps.
// Block i is bit i % 8 of byte i / 8, from the least significant bit. The last byte may hold bits
// beyond the block count (the trailing bits): they take the initial value and are otherwise touched
// only by the operations that address bits by index. Addressing a bit whose byte does not exist fails
// with the array's bound text, after the bits of the range before it have been changed. Searching and
// counting look at blocks below the block count only.
//
// Binary form: uint64 total size, uint32 block size, uint64 block count, then the bytes.
//
// No lock: callers that share a mask between threads lock around it.
class CBlocksBitMask {
public:
    using ptr_t = boost::shared_ptr<CBlocksBitMask>;

    // A block size of 0 is refused.
    CBlocksBitMask(uint64_t totalSize, uint64_t blockSize, bool initialValue);

    ptr_t Clone() const;
    // Keeps the block size; added bytes are all set when fillValue is true, kept bytes keep their bits.
    void Resize(uint64_t newTotalSize, bool fillValue);

    uint64_t GetTotalSize() const { return m_totalSize; }
    uint64_t GetBlockSize() const { return m_blockSize; }
    uint64_t GetBlocksCount() const { return m_blockCount; }
    unsigned char* GetData() { return m_bytes.GetData(); }
    const unsigned char* GetData() const { return m_bytes.GetData(); }
    uint64_t GetDataSize() const { return m_bytes.size(); }

    // a / b rounded up; b must not be 0.
    static uint64_t DivCeil(uint64_t a, uint64_t b);

    void SetBit(uint64_t index, bool value);
    bool TestBit(uint64_t index) const;
    // Bits first .. end - 1; nothing when first >= end.
    void SetBits(uint64_t first, uint64_t end, bool value);
    // Bits first .. first + count - 1.
    void SetBitsRange(uint64_t first, uint64_t count, bool value);
    // The bit of every block that [offset, offset + length) touches; a zero length at an offset inside a
    // block touches that block, at a block boundary none.
    void SetBytesRange(uint64_t offset, uint64_t length, bool value);
    // 0 when the blocks the range touches differ, 1 when all are clear, 2 when all are set. A zero
    // length fails.
    int TestBytesRange(uint64_t offset, uint64_t length) const;

    // The first block at or after from whose bit is value (FindNextNot: is not value), or the block
    // count when there is none.
    uint64_t FindNext(uint64_t from, bool value) const;
    uint64_t FindNextNot(uint64_t from, bool value) const;
    // The block holding the (n + 1)-th bit equal to value, or the block count.
    uint64_t FindNth(uint64_t n, bool value) const;
    uint64_t CountBits(bool value) const;

    // A clear mask of [offset, offset + length) with this block size, in which a block is set when any
    // set block of this mask overlaps it (for an offset on a block boundary, block i of this mask is
    // block i - offset / blockSize of the part).
    ptr_t GetPart(uint64_t offset, uint64_t length) const;
    // Byte n becomes byte n AND the other's byte n, for every byte of this mask. The block sizes must
    // match and the other must have at least as many bytes; both are checked before any byte changes.
    void And(const ptr_t& other);

    // A block size of 4 GiB or more has no binary form and is refused.
    void Serialize(io::binary_stream_tt& stream) const;
    // The stored block count is ignored. The sizes are checked (block size not 0, bytes within the
    // buffer reader's bound) and the bytes grow as they arrive.
    static ptr_t Unserialize(io::binary_stream_tt& stream);
    // A mask of those sizes whose bytes are read from the device until all have arrived; a device that
    // ends early fails with the short-read text.
    static ptr_t Unserialize(uint64_t totalSize, uint64_t blockSize, io::IReadOnlyDev& device);

private:
    struct sizes_t {
        uint64_t blockCount;
        uint64_t byteCount;
    };
    static sizes_t SizesOf(uint64_t totalSize, uint64_t blockSize);
    // The first index in [from, to) whose bit is value, or to; the bytes must exist.
    uint64_t Scan(uint64_t from, uint64_t to, bool value) const;
    // Sets [first, end) within the existing bytes; the bytes must exist.
    void Fill(uint64_t first, uint64_t end, bool value);
    // The number of bits in use in the existing bytes: indexes at or beyond it have no byte.
    uint64_t BitsInStore() const { return static_cast<uint64_t>(m_bytes.size()) * 8; }
    // The blocks [first, end) that a byte range touches.
    void BlocksOf(uint64_t offset, uint64_t length, uint64_t& first, uint64_t& end) const;

    uint64_t m_totalSize;
    uint64_t m_blockSize;
    uint64_t m_blockCount;
    array_t<unsigned char> m_bytes;
};

}  // namespace cnt
