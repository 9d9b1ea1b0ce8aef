#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "disk/vhdx/base/vhdx_partition.h"

namespace disklib::vhdx::base {

// The window [offset, offset + length) of an inner partition: every access is checked against the
// window and shifted by its offset. It moves (copying its bytes) and resizes (zeroing what it gives
// up or takes on). Fields change only in Relocate and Resize, under the disk object's lock.
class CVhdxBufferPartition : public IVhdxRelocatablePartition {
public:
    CVhdxBufferPartition(boost::shared_ptr<IVhdxPartition> inner, uint64_t offset, uint64_t length);

    void Read(uint64_t offset, void* buffer, uint32_t length) override;
    void Write(uint64_t offset, const void* data, uint32_t length) override;
    void ReadAsync(uint64_t offset, void* buffer, uint32_t length,
                   const async_request_ptr_t& request) override;
    void Flush() override { m_inner->Flush(); }
    uint64_t GetSize() override { return m_length; }
    // Fails "Unable to relocate region." when the new place overlaps the current one; the old
    // bytes stay where they were.
    void Relocate(uint64_t newOffset) override;
    bool Intersects(uint64_t offset, uint64_t length) override;

    void Resize(uint64_t newLength);
    uint64_t GetOffset() const { return m_offset; }

private:
    bool IsValidAccess(uint64_t offset, uint32_t length) const;

    boost::shared_ptr<IVhdxPartition> m_inner;
    uint64_t m_offset;
    uint64_t m_length;
};

// Maps an unbounded offset onto a ring of ringSize bytes at start of an inner partition, splitting
// every access where it wraps: the circular log area. No locks.
class CRingBufferPartition : public IVhdxPartition {
public:
    CRingBufferPartition(boost::shared_ptr<IVhdxPartition> inner, uint64_t start, uint32_t ringSize);

    void Read(uint64_t offset, void* buffer, uint32_t length) override;
    void Write(uint64_t offset, const void* data, uint32_t length) override;
    void ReadAsync(uint64_t offset, void* buffer, uint32_t length,
                   const async_request_ptr_t& request) override;
    void Flush() override { m_inner->Flush(); }
    // The inner partition's size, not the ring's.
    uint64_t GetSize() override { return m_inner->GetSize(); }

private:
    template <class Piece>
    void ForEachPiece(uint64_t offset, uint32_t length, Piece&& piece) const;

    boost::shared_ptr<IVhdxPartition> m_inner;
    uint64_t m_start;
    uint32_t m_ringSize;
};

}  // namespace disklib::vhdx::base
