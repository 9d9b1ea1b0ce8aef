#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "disk/vhdx/base/vhdx_async_io_task.h"

namespace disklib::vhdx::base {

// A byte-addressed range with its own offset 0 through which every VHDX structure is read and
// written. The whole file is one; regions, the log area, rings and windows are built over another
// and pass calls down with their own offset mapping. No locks: the disk object serialises every
// call but ReadAsync, which may run beside others (see each implementation).
//
// ReadAsync: a piece satisfied before the call returns registers nothing; a piece that ends later
// is registered with AddSubTask on the request, by the partition that starts the file read, before
// that read starts, and its end calls CompleteSubTask with the key AddSubTask gave, or Failed. A
// failure inside ReadAsync itself is thrown to the caller and not reported through the request.
class IVhdxPartition {
public:
    virtual void Read(uint64_t offset, void* buffer, uint32_t length) = 0;
    virtual void Write(uint64_t offset, const void* data, uint32_t length) = 0;
    virtual void ReadAsync(uint64_t offset, void* buffer, uint32_t length,
                           const boost::shared_ptr<IVhdxDiskAsyncIoTask>& request) = 0;
    virtual void Flush() = 0;
    virtual uint64_t GetSize() = 0;
    virtual ~IVhdxPartition() = default;
};

// A partition that occupies [start, start + size) of the layer below and can move there.
class IVhdxRelocatablePartition : public IVhdxPartition {
public:
    // Moves the bytes to newOffset of the layer below; later calls use the new place.
    virtual void Relocate(uint64_t newOffset) = 0;
    // True when [start, start + size) overlaps [offset, offset + length).
    virtual bool Intersects(uint64_t offset, uint64_t length) = 0;
};

using partition_ptr_t = boost::shared_ptr<IVhdxPartition>;

// a + b, or UINT64_MAX when the sum does not fit: ranges near the end of the 64-bit space compare
// as reaching its end rather than wrapping to small offsets.
constexpr uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// [aStart, aStart + aLength) and [bStart, bStart + bLength) overlap; empty ranges overlap nothing.
constexpr bool RangesIntersect(uint64_t aStart, uint64_t aLength, uint64_t bStart, uint64_t bLength) {
    return aLength != 0 && bLength != 0 && aStart < SaturatingAdd(bStart, bLength) &&
           bStart < SaturatingAdd(aStart, aLength);
}

}  // namespace disklib::vhdx::base
