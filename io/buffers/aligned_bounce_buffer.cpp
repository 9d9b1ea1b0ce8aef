#include "io/buffers/aligned_bounce_buffer.h"

#include <cstring>
#include <limits>

#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "io/buffers/pooled_buf.h"

namespace filesys {

void SAlignedRange::CopyIn(uint64_t absoluteOffset, const void* source, uint64_t count) const {
    std::memcpy(buffer + (absoluteOffset - start), source, count);
}

void SAlignedRange::CopyOut(uint64_t absoluteOffset, void* destination, uint64_t count) const {
    std::memcpy(destination, buffer + (absoluteOffset - start), count);
}

CAlignedBounceBuffer::CAlignedBounceBuffer(uint32_t alignment, bool alignAddress)
    : m_alignment(alignment), m_alignAddress(alignAddress) {
    SetAlignment(alignment);
}

void CAlignedBounceBuffer::SetAlignment(uint32_t alignment) {
    if (alignment == 0) throw exc::runtime_exc_t("CAlignedBounceBuffer: the alignment must not be 0.");
    m_alignment = alignment;
}

size_t CAlignedBounceBuffer::GetCapacity() const {
    return m_buffer ? m_buffer->GetSize() : 0;
}

bool CAlignedBounceBuffer::IsAligned(uint64_t offset, const void* address, uint64_t length) const {
    if (offset % m_alignment != 0 || length % m_alignment != 0) return false;
    return !m_alignAddress || reinterpret_cast<uintptr_t>(address) % m_alignment == 0;
}

void CAlignedBounceBuffer::Prepare(uint64_t offset, uint64_t length, SAlignedRange& range) {
    const uint64_t a = m_alignment;
    const uint64_t start = offset - offset % a;
    const uint64_t head = offset - start;
    // head + length rounded up must stay representable, and so must the block with its slack.
    const uint64_t limit = std::numeric_limits<size_t>::max() - 2 * a;
    if (length > limit - head)
        throw exc::runtime_exc_t(
            FormatMessage("CAlignedBounceBuffer: the range at offset %1 of %2 bytes is too large to align.",
                          offset, length));
    const uint64_t covered = head + length;
    const uint64_t alignedLength = (covered + a - 1) / a * a;
    if (alignedLength > std::numeric_limits<uint64_t>::max() - start)
        throw exc::runtime_exc_t(
            FormatMessage("CAlignedBounceBuffer: the range at offset %1 of %2 bytes is too large to align.",
                          offset, length));
    const uint64_t blockSize = alignedLength + (m_alignAddress ? a : 0);
    if (!m_buffer || m_buffer->GetSize() < blockSize)
        m_buffer =
            io::block::CPooledBuf::Create(static_cast<size_t>(blockSize), io::block::bufs_pool_t::Instance());
    char* data = static_cast<char*>(m_buffer->GetData());
    if (m_alignAddress) {
        const uintptr_t address = reinterpret_cast<uintptr_t>(data);
        const uintptr_t misalignment = address % a;
        if (misalignment != 0) data += a - misalignment;
    }
    range.start = start;
    range.length = alignedLength;
    range.buffer = data;
}

}  // namespace filesys
