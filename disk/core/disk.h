#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/util/range.h"
#include "disk/ctk/tracker_source.h"
#include "io/containers/blocks_bit_mask.h"
#include "threads/synch/completion_port.h"

namespace io {

using stream_pos_t = uint64_t;
// A byte size; all bits set (-1) stands for a size that cannot be had, where an operation says so.
using stream_size_t = uint64_t;
inline constexpr stream_size_t kUnknownSize = ~stream_size_t{0};

// The common root of random-access devices; nothing of its own.
class rnd_access_dev_t {
public:
    virtual ~rnd_access_dev_t() = default;
};

}  // namespace io

namespace io::disk {

// What the later readers of a disk are; no disk of the library makes one yet.
class IDiskReader;
using disk_reader_ptr_t = boost::shared_ptr<IDiskReader>;
using ranges_ptr_t = boost::shared_ptr<std::vector<util::rangeset_t>>;

// A random-access disk: offsets and sizes in bytes, arguments in disk order (offset, size, buffer).
// Owned through shared pointers. The interface takes no lock; each disk says what it allows in
// parallel.
class disk_t : public rnd_access_dev_t {
public:
    using ptr_t = boost::shared_ptr<disk_t>;

    // Fills buffer with size bytes from offset, or throws.
    virtual void Read(stream_pos_t offset, size_t size, void* buffer) = 0;
    virtual void Write(stream_pos_t offset, size_t size, const void* buffer) = 0;
    // Throws when the size cannot be had.
    virtual stream_size_t GetDiskSize() = 0;
    // A short text that names the disk in log lines.
    virtual std::string GetPath4Log() = 0;
    // As GetDiskSize, but kUnknownSize instead of a failure.
    virtual stream_size_t TryGetDiskSize() = 0;
    // A cursor over the blocks changed according to spec; empty when the disk cannot tell.
    // context is passed on unchanged to the sources the disk asks.
    virtual io::ctk::ctk_tracker_cursor_t::ptr_t TryCreateTracker(
        stream_size_t diskSize, size_t blockSize, const io::ctk::ICtkSpec::ptr_t& spec,
        const io::ctk::tracker_context_ptr_t& context) = 0;
    // Byte ranges changed outside the change tracking; empty or an empty vector when none.
    virtual ranges_ptr_t TryCreateUnaccountedChangesMatrix(const io::ctk::ICtkSpec::ptr_t& spec) = 0;
    // Every disk returns an empty pointer or forwards to the disk it wraps.
    virtual disk_reader_ptr_t TryCreateReader(uint64_t first, uint64_t second,
                                              const boost::shared_ptr<void>& context, uint64_t third) = 0;
    virtual boost::shared_ptr<void> TryCreateReserved() { return {}; }
    // An update of the disk failed; disks without update state do nothing.
    virtual void OnUpdateFailed(const synch::completion_port_ptr_t& port) = 0;
    virtual void Resize(stream_size_t newSize) = 0;
    // The disk does not grow by itself: a Resize is needed to enlarge it.
    virtual bool IsManualExpandRequired() = 0;
    virtual uint32_t GetLogicalSectorSize() = 0;
    // One bit per block, set where the disk holds defined data; empty when it cannot tell (every
    // block then counts as defined).
    virtual cnt::CBlocksBitMask::ptr_t TryCreateDefinedBlockMask(size_t blockSize) = 0;
};

// A disk whose written data can be made durable.
class flushable_disk_t : public disk_t {
public:
    using ptr_t = boost::shared_ptr<flushable_disk_t>;

    virtual bool IsFlushSupported() { return true; }
    virtual void Flush() = 0;
};

}  // namespace io::disk
