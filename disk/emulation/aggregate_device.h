#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>

#include "disk/core/async_io_disk.h"
#include "disk/core/device.h"

namespace disklib::async {
class CReadAggregator;
}

namespace disklib::emulation {

// A device of fixed size whose bytes come from devices attached at byte offsets: the logical
// volumes of an emulated physical volume placed at their extents. Ranges no device covers read as
// zeros and cannot be written. An asynchronous read becomes one sub-read per device, gathered by a
// read aggregator, and tells the caller's task exactly once.
// No lock: AttachDevice runs before any other operation; reads, writes and flushes change nothing
// and may run in parallel as far as the devices allow.
class CAggregateDevice : public IDevice, public io::disk::IAsyncIoDisk {
public:
    using ptr_t = boost::shared_ptr<CAggregateDevice>;

    CAggregateDevice(uint64_t size, uint32_t logicalSectorSize, bool asyncIoEnabled);

    // The device must lie inside the aggregate and overlap no attached one (touching is fine). A
    // device of size 0 holds no byte and is not kept, so it can never displace one that starts at
    // the same offset.
    void AttachDevice(const IDevice::ptr_t& device, uint64_t offset);

    void Read(void* buffer, io::stream_pos_t offset, size_t size) override;
    // Writes the attached devices' parts in order; a part in a gap fails with
    // "Unable to write data into void." after the parts before it were written.
    void Write(const void* buffer, io::stream_pos_t offset, size_t size) override;
    void ReadAsync(void* buffer, io::stream_pos_t offset, size_t size,
                   const io::disk::IAsyncIoTask::ptr_t& task) override;
    // A synchronous Write of the holder's bytes.
    void WriteAsync(io::stream_pos_t offset, const buffers::CAnyBufferHolder::ptr_t& holder) override;
    bool IsAsyncIoEnabled() override { return m_asyncIoEnabled; }
    io::stream_size_t GetSize() override { return m_size; }
    uint32_t GetLogicalSectorSize() override { return m_logicalSectorSize; }
    std::string GetPath4Log() override { return "aggregate device"; }

    uint32_t GetPreReadBufSize() override;
    size_t GetPreReadBufSizeFor(size_t requestedSize) override;
    uint32_t GetPreReadQueueDepth() override;
    // Every failure, the range check included, goes to the task and none to the caller.
    void ReadAsync(io::stream_pos_t offset, size_t size, void* buffer,
                   const io::disk::IAsyncIoTask::ptr_t& task) override;
    // Flushes the attached devices whose asynchronous I/O is on.
    void Flush() override;

private:
    // Reads synchronously, or through the aggregator's sub-tasks where the device allows.
    void ReadCore(void* buffer, uint64_t offset, uint64_t size, async::CReadAggregator* aggregator);

    uint64_t m_size;
    uint32_t m_logicalSectorSize;
    bool m_asyncIoEnabled;
    std::map<uint64_t, IDevice::ptr_t> m_devices;  // by start offset
};

}  // namespace disklib::emulation
