#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "disk/core/async_io_disk.h"
#include "disk/core/device.h"
#include "disk/core/disk.h"
#include "disk/ctk/tracker_source.h"

namespace disklib {

// A device shown as a disk (a plain disk, not a flushable one), named by the text given at
// construction. Change queries go to the tracker source when one is given; the asynchronous face is
// the device's own when it has one.
// No lock: as safe as the device.
class CDevice2DiskAdapter : public io::disk::disk_t, public io::disk::IAsyncIoDisk {
public:
    // Writes to "dsk" what it was made over: whether a tracker source and an asynchronous face are
    // there, and whether that face is enabled.
    CDevice2DiskAdapter(const IDevice::ptr_t& device, const std::string& name,
                        const ITrackerSource::ptr_t& trackerSource);
    CDevice2DiskAdapter(const IDevice::ptr_t& device, const std::string& name);

    void Read(io::stream_pos_t offset, size_t size, void* buffer) override;
    void Write(io::stream_pos_t offset, size_t size, const void* buffer) override;
    io::stream_size_t GetDiskSize() override;
    std::string GetPath4Log() override;
    // The device's GetSize, failures thrown.
    io::stream_size_t TryGetDiskSize() override;
    io::ctk::ctk_tracker_cursor_t::ptr_t TryCreateTracker(
        io::stream_size_t diskSize, size_t blockSize, const io::ctk::ICtkSpec::ptr_t& spec,
        const io::ctk::tracker_context_ptr_t& context) override;
    io::disk::ranges_ptr_t TryCreateUnaccountedChangesMatrix(const io::ctk::ICtkSpec::ptr_t& spec) override;
    io::disk::disk_reader_ptr_t TryCreateReader(uint64_t first, uint64_t second,
                                                const boost::shared_ptr<void>& context,
                                                uint64_t third) override;
    void OnUpdateFailed(const synch::completion_port_ptr_t& port) override;
    // exc::runtime_exc_t "Not supported." whatever the size.
    void Resize(io::stream_size_t newSize) override;
    bool IsManualExpandRequired() override;
    uint32_t GetLogicalSectorSize() override;
    cnt::CBlocksBitMask::ptr_t TryCreateDefinedBlockMask(size_t blockSize) override;

    // The asynchronous face's answers; 0 or false without one.
    uint32_t GetPreReadBufSize() override;
    size_t GetPreReadBufSizeFor(size_t requestedSize) override;
    uint32_t GetPreReadQueueDepth() override;
    bool IsAsyncIoEnabled() override;
    // These need the asynchronous face; without one they fail instead of reaching for it.
    void ReadAsync(io::stream_pos_t offset, size_t size, void* buffer,
                   const io::disk::IAsyncIoTask::ptr_t& task) override;
    void WriteAsync(io::stream_pos_t offset, const buffers::CAnyBufferHolder::ptr_t& holder) override;
    void Flush() override;

private:
    io::disk::IAsyncIoDisk& AsyncFace(const char* operation);

    IDevice::ptr_t m_device;
    const std::string m_name;
    ITrackerSource::ptr_t m_trackerSource;      // may be empty
    io::disk::IAsyncIoDisk::ptr_t m_asyncFace;  // the device's, or empty
};

// A device-to-disk adapter named after the device's GetPath4Log, without a tracker source.
io::disk::disk_t::ptr_t CreateDevice2DiskAdapter(const IDevice::ptr_t& device);

}  // namespace disklib
