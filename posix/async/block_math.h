#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>

#include "core/exc/runtime_exc.h"

namespace io::async {

namespace block_math_detail {
[[noreturn]] inline void ThrowZeroBlockSize() {
    throw exc::runtime_exc_t("Block size is not set: cannot divide by a block size of 0.");
}
}  // namespace block_math_detail

// Arithmetic on fixed-size blocks. A value type: no allocation, no lock. The dividing operations refuse
// a block size of 0 instead of dividing by it.
class BlockMath {
public:
    BlockMath() = default;
    explicit BlockMath(uint64_t blockSize) : m_blockSize(blockSize) {}

    void SetBlockSize(uint64_t size) { m_blockSize = size; }
    uint64_t GetBlockSize() const { return m_blockSize; }

    // (block index, offset inside the block) of a position.
    std::pair<uint64_t, uint64_t> DivMod(uint64_t position) const {
        const uint64_t size = Divisor();
        return {position / size, position % size};
    }
    // Wraps like any unsigned product.
    uint64_t ToBytes(uint64_t blockCount) const { return blockCount * m_blockSize; }
    uint64_t CeilDiv(uint64_t bytes) const {
        const uint64_t size = Divisor();
        return bytes / size + (bytes % size != 0 ? 1 : 0);
    }
    bool IsAligned(uint64_t value) const { return value % Divisor() == 0; }

    // The extent of a block within totalSize bytes: false (outputs untouched) when the block starts
    // beyond the end; a block starting exactly at the end has length 0.
    bool GetBlockExtent(uint64_t blockIndex, uint64_t totalSize, uint64_t& offset, uint64_t& length) const {
        const uint64_t size = Divisor();
        if (blockIndex > totalSize / size) return false;  // start beyond the end, without overflowing
        offset = blockIndex * size;
        length = std::min(totalSize - offset, size);
        return true;
    }
    // The bytes of a block of a disk; a block that starts at or after the end is refused.
    uint64_t GetBlockLength(uint64_t blockIndex, uint64_t diskSize) const {
        const uint64_t size = Divisor();
        if (blockIndex >= CeilDiv(diskSize)) {
            throw exc::runtime_exc_t("Invalid block id. Block id: [%1]. Disk size: [%2].", blockIndex,
                                     diskSize);
        }
        return std::min(diskSize - blockIndex * size, size);
    }

private:
    uint64_t Divisor() const {
        if (m_blockSize == 0) block_math_detail::ThrowZeroBlockSize();
        return m_blockSize;
    }

    uint64_t m_blockSize = 0;
};

// A run of bytes; an empty range contains nothing.
class ByteRange {
public:
    ByteRange() = default;
    ByteRange(uint64_t offset, uint64_t length) : m_offset(offset), m_length(length) {}

    uint64_t GetOffset() const { return m_offset; }
    uint64_t GetLength() const { return m_length; }
    // Compared by distance from the start, so a range that reaches the end of the number space
    // does not wrap.
    bool Contains(uint64_t position) const { return position >= m_offset && position - m_offset < m_length; }

private:
    uint64_t m_offset = 0;
    uint64_t m_length = 0;
};

// The positions below a limit.
class ByteLimit {
public:
    ByteLimit() = default;
    explicit ByteLimit(uint64_t limit) : m_limit(limit) {}

    bool IsBelow(uint64_t position) const { return position < m_limit; }

private:
    uint64_t m_limit = 0;
};

}  // namespace io::async
