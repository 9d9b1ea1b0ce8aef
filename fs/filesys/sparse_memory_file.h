#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "core/util/range.h"
#include "fs/filesys/filesys_object.h"

namespace filesys {

// A file held wholly in memory that stores only the bytes written: never-written ranges are holes
// and read as zeros. Each write appends a block; the blocks are compacted into one per contiguous
// written run before any read and after 256 writes. One thread at a time.
class CSparseMemoryFileObject : public filesys_object_t {
public:
    struct smf_block {
        util::rangeset_t range;
        std::vector<char> data;  // exactly range.Size() bytes
    };
    using blocks_t = std::vector<boost::shared_ptr<smf_block>>;

    static constexpr int32_t kWritesBeforeCompaction = 256;

    explicit CSparseMemoryFileObject(const std::wstring& name);

    // The primitives forward to the public operations.
    uint64_t DoGetSize() override { return GetSize(); }
    uint32_t DoRead(uint64_t offset, void* buffer, uint32_t length) override;
    uint32_t DoWrite(uint64_t offset, const void* data, uint32_t length) override;
    bool DoClose() override { return true; }
    std::string ToString() const override;
    void DoResize(uint64_t newSize) override { ngiResize(newSize); }
    void DoFlush() override {}

    // Lengths are signed 32-bit, positions and sizes signed 64-bit: larger values are negative.
    void ngiRead(void* buffer, uint32_t length) override;
    void ReadAt(uint64_t offset, void* buffer, uint32_t length) override;
    void ngiWrite(const void* data, uint32_t length) override;
    void WriteAt(uint64_t offset, const void* data, uint32_t length) override;
    uint64_t GetSize() override { return static_cast<uint64_t>(m_size); }
    uint64_t GetPosition() override { return static_cast<uint64_t>(m_position); }
    // Beyond the size the size grows to the position (a hole).
    void ngiSeek(uint64_t position) override;
    // Below the position fails; a smaller size drops the bytes stored beyond it.
    void ngiResize(uint64_t newSize) override;
    void Flush() override {}
    void Close() override {}

    // The blocks' ranges in list order, and the writes since the last compaction (for tests).
    std::vector<util::rangeset_t> GetBlockRanges() const;
    int32_t GetWritesSinceCompaction() const { return m_writesSinceCompaction; }

private:
    void Compact();

    boost::shared_ptr<blocks_t> m_blocks;
    int64_t m_size = 0;
    int64_t m_position = 0;
    int32_t m_writesSinceCompaction = 0;
};

}  // namespace filesys
