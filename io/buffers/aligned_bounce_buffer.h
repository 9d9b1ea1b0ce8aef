#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "io/buffers/data_buffer.h"

namespace filesys {

// The aligned cover of a request: the aligned start offset, where its bytes lie in a bounce block,
// and the aligned length.
struct SAlignedRange {
    uint64_t start = 0;
    char* buffer = nullptr;
    uint64_t length = 0;

    // Copies count bytes from source into the range at file offset absoluteOffset. The caller keeps
    // the bytes inside the range.
    void CopyIn(uint64_t absoluteOffset, const void* source, uint64_t count) const;
    // Copies count bytes of the range, from file offset absoluteOffset on, to destination. The caller
    // keeps the bytes inside the range.
    void CopyOut(uint64_t absoluteOffset, void* destination, uint64_t count) const;
};

// The bounce block for direct I/O: reads and writes whose offset or length (and, where asked, memory
// address) miss the alignment go through a pooled block that covers the aligned range. The block is
// taken from the process-wide buffer pool on first need and replaced only by a larger one. Copies
// share the block. One thread at a time.
class CAlignedBounceBuffer {
public:
    // alignment 0 is refused: every rounding divides by it.
    CAlignedBounceBuffer(uint32_t alignment, bool alignAddress);

    uint32_t GetAlignment() const { return m_alignment; }
    bool GetAlignAddress() const { return m_alignAddress; }
    // Replaces the alignment for later requests; 0 is refused as in the constructor. A block already
    // taken stays: Prepare replaces it only when it is too small.
    void SetAlignment(uint32_t alignment);
    // The bytes of the block held now (0 before the first Prepare); a range needs at most this many.
    size_t GetCapacity() const;
    // offset and length are multiples of the alignment, and the address too when asked.
    bool IsAligned(uint64_t offset, const void* address, uint64_t length) const;
    // Fills range with the aligned cover of (offset, length) and a block that holds it. A cover that
    // would pass the end of the 64-bit offsets, or a block larger than memory can address, fails.
    // The range points into the block without owning it: it is valid until the next Prepare or the
    // end of this object (or of the last copy sharing its block).
    void Prepare(uint64_t offset, uint64_t length, SAlignedRange& range);

private:
    boost::shared_ptr<buffers::IDataBuffer> m_buffer;  // empty until first needed
    uint32_t m_alignment;
    bool m_alignAddress;
};

}  // namespace filesys
