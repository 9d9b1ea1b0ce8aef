#pragma once

#include <cstdint>

namespace disklib::emulation::disk {

// A block address: a block number together with the block size it counts in. A plain value.
// Arithmetic and comparison between two addresses need the same block size.
class CLba {
public:
    CLba(uint64_t blockSize, uint64_t value) : m_blockSize(blockSize), m_value(value) {}

    uint64_t GetBlockSize() const { return m_blockSize; }
    uint64_t Value() const { return m_value; }
    // The byte offset of the block.
    uint64_t ToBytes() const { return m_blockSize * m_value; }

    // Fail with "CLbas' block sizes are not equal" when the block sizes differ.
    CLba operator+(const CLba& other) const;
    CLba operator-(const CLba& other) const;
    bool operator<(const CLba& other) const;
    bool operator==(const CLba& other) const;

    CLba operator+(uint64_t blocks) const { return CLba(m_blockSize, m_value + blocks); }
    CLba operator-(uint64_t blocks) const { return CLba(m_blockSize, m_value - blocks); }

private:
    void CheckSameBlockSize(const CLba& other) const;

    uint64_t m_blockSize;
    uint64_t m_value;
};

}  // namespace disklib::emulation::disk
