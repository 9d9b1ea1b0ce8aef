/*
 * Provides two views of an inner partition: a bounded window that can move and resize, and a ring
 * that wraps offsets around. Both translate the caller's offset and pass the access on to the
 * inner partition. The window refuses accesses outside its bounds and adds its region to error
 * texts, while the ring cuts an access into pieces that do not cross its end. Relocate and Resize
 * do their I/O first and change the window's fields last.
 */
#include "disk/vhdx/base/buffer_partition.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "disk/vhdx/base/zero_writer.h"

namespace disklib::vhdx::base {

CVhdxBufferPartition::CVhdxBufferPartition(boost::shared_ptr<IVhdxPartition> inner, uint64_t offset,
                                           uint64_t length)
    : m_inner(std::move(inner)), m_offset(offset), m_length(length) {}

// Subtracting instead of adding keeps the length test from wrapping, and the first test keeps the
// subtraction from going below zero. In a window of 100 bytes, offset 90 with length 10 passes and
// length 11 fails. Offset 100 is refused even with length 0.
bool CVhdxBufferPartition::IsValidAccess(uint64_t offset, uint32_t length) const {
    // Also refuses a window whose end does not fit in 64 bits, whatever the access.
    return offset < m_length && length <= m_length - offset && m_offset <= UINT64_MAX - m_length;
}

void CVhdxBufferPartition::Read(uint64_t offset, void* buffer, uint32_t length) {
    try {
        // Thrown inside the try block so that the refusal also gets the region and request
        // details.
        if (!IsValidAccess(offset, length)) throw exc::runtime_exc_t("Invalid read request.");
        m_inner->Read(m_offset + offset, buffer, length);
    } catch (const std::exception& e) {
        // The end is added with saturation because this text may describe a window whose end does
        // not fit in 64 bits.
        exc::RethrowWithTrace(
            "Failed to read data from region [%1, %2). In-region offset: [%3], buffer size: [%4].", m_offset,
            SaturatingAdd(m_offset, m_length), offset, length, e);
    }
}

void CVhdxBufferPartition::ReadAsync(uint64_t offset, void* buffer, uint32_t length,
                                     const async_request_ptr_t& request) {
    // Covers only what is thrown while the read is being started; this frame is gone by the time a
    // later completion arrives.
    try {
        if (!IsValidAccess(offset, length)) throw exc::runtime_exc_t("Invalid read request.");
        m_inner->ReadAsync(m_offset + offset, buffer, length, request);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(
            "Failed to read data from region [%1, %2). In-region offset: [%3], buffer size: [%4].", m_offset,
            SaturatingAdd(m_offset, m_length), offset, length, e);
    }
}

void CVhdxBufferPartition::Write(uint64_t offset, const void* data, uint32_t length) {
    try {
        if (!IsValidAccess(offset, length)) throw exc::runtime_exc_t("Invalid write request.");
        m_inner->Write(m_offset + offset, data, length);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(
            "Failed to write data into region [%1, %2). In-region offset: [%3], buffer size: [%4].", m_offset,
            SaturatingAdd(m_offset, m_length), offset, length, e);
    }
}

bool CVhdxBufferPartition::Intersects(uint64_t offset, uint64_t length) {
    return RangesIntersect(m_offset, m_length, offset, length);
}

void CVhdxBufferPartition::Relocate(uint64_t newOffset) {
    try {
        // The copy runs forward, so with an overlapping higher target it would overwrite source
        // bytes before reading them.
        if (Intersects(newOffset, m_length)) throw exc::runtime_exc_t("Unable to relocate region.");
        // Both the old and the new end must fit in 64 bits, or the loop bounds and target offsets
        // below would wrap.
        if (newOffset > UINT64_MAX - m_length || m_offset > UINT64_MAX - m_length)
            throw exc::runtime_exc_t("Unable to relocate region.");
        constexpr uint64_t kCopyPiece = 1048576;
        std::vector<uint8_t> buffer(kCopyPiece, 0);
        uint64_t target = newOffset;
        for (uint64_t p = m_offset; p < m_offset + m_length;) {
            // At most 1 MiB, so the cast loses nothing. A region of 2.5 MiB is copied as 1, 1 and
            // 0.5 MiB.
            const auto n = static_cast<uint32_t>(std::min(kCopyPiece, m_offset + m_length - p));
            m_inner->Read(p, buffer.data(), n);
            m_inner->Write(target, buffer.data(), n);
            p += n;
            target += n;
        }
        // Switched only after the last piece is written, so a failed copy leaves the window on its
        // old, unchanged bytes.
        m_offset = newOffset;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to relocate VHDX region. New region offset: [%1].", newOffset, e);
    }
}

void CVhdxBufferPartition::Resize(uint64_t newLength) {
    try {
        // The larger of the two lengths covers both branches, since shrinking zeroes up to the old
        // end and growing up to the new one.
        if (m_offset > UINT64_MAX - std::max(newLength, m_length))
            throw exc::runtime_exc_t("Region end does not fit in 64 bits.");
        // Shrinking from 100 to 60 zeroes the 40 bytes given up at window offset 60; growing from
        // 60 to 100 zeroes the same 40 before they become readable.
        if (newLength < m_length)
            WriteZeroes(*m_inner, m_offset + newLength, m_length - newLength);
        else
            WriteZeroes(*m_inner, m_offset + m_length, newLength - m_length);
        // Set last: if zeroing fails, the old length stays, though part of the range may already
        // be zero.
        m_length = newLength;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to resize VHDX region. New region size: [%1].", newLength, e);
    }
}

CRingBufferPartition::CRingBufferPartition(boost::shared_ptr<IVhdxPartition> inner, uint64_t start,
                                           uint32_t ringSize)
    : m_inner(std::move(inner)), m_start(start), m_ringSize(ringSize) {}

// Calls piece(inner offset, position in the caller's buffer, size) in order. With a ring of 100,
// offset 250 and length 80, the first piece is 50 bytes at m_start + 50 and the second 30 bytes at
// m_start.
template <class Piece>
void CRingBufferPartition::ForEachPiece(uint64_t offset, uint32_t length, Piece&& piece) const {
    // An empty access succeeds before the ring is checked, even when the ring has no bytes.
    if (length == 0) return;
    // An empty ring, or one whose end does not fit in 64 bits, holds nothing that can be addressed.
    if (m_ringSize == 0 || m_start > UINT64_MAX - m_ringSize)
        throw exc::runtime_exc_t("Attempted to access data beyond ring buffer region.");
    uint32_t done = 0;
    while (done < length) {
        const uint64_t pos = (offset + done) % m_ringSize;
        // pos is below m_ringSize, so each piece has at least one byte and the loop advances.
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(length - done, m_ringSize - pos));
        piece(m_start + pos, done, n);
        done += n;
    }
}

// A read longer than the ring goes round again and returns the same bytes more than once.
void CRingBufferPartition::Read(uint64_t offset, void* buffer, uint32_t length) {
    auto* out = static_cast<uint8_t*>(buffer);
    ForEachPiece(offset, length,
                 [&](uint64_t at, uint32_t pos, uint32_t n) { m_inner->Read(at, out + pos, n); });
}

// In a write longer than the ring, later pieces overwrite earlier ones, so the last bytes remain.
void CRingBufferPartition::Write(uint64_t offset, const void* data, uint32_t length) {
    const auto* in = static_cast<const uint8_t*>(data);
    ForEachPiece(offset, length,
                 [&](uint64_t at, uint32_t pos, uint32_t n) { m_inner->Write(at, in + pos, n); });
}

void CRingBufferPartition::ReadAsync(uint64_t offset, void* buffer, uint32_t length,
                                     const async_request_ptr_t& request) {
    // The partition that starts each file read registers its piece; keys are the request's own, so
    // the ring has nothing to add.
    auto* out = static_cast<uint8_t*>(buffer);
    // A read that wraps starts several inner reads on one request, each filling its own part of
    // the buffer.
    ForEachPiece(offset, length, [&](uint64_t at, uint32_t pos, uint32_t n) {
        m_inner->ReadAsync(at, out + pos, n, request);
    });
}

}  // namespace disklib::vhdx::base
