#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "disk/core/async_io_disk.h"
#include "disk/core/device_file.h"
#include "disk/core/disk.h"
#include "disk/vddk/vmfs_san/vmfs_async_read.h"
#include "disk/vddk/vmfs_san/vmfs_discovery.h"
#include "disk/vddk/vmfs_san/vmfs_san_path.h"

namespace disklib::vmfs_san {

struct SVmfsBlockRun {
    uint64_t length;     // bytes
    uint64_t lunOffset;  // bytes on the device
    uint64_t deviceIndex;
};

// Opens an extent device for reading: (name, asynchronous I/O).
using extent_opener_t =
    std::function<boost::shared_ptr<disklib::lin::CDeviceFile>(const std::string& name, bool async)>;

// A virtual disk stored as a file on a VMFS datastore, read straight from the SAN devices that
// carry the datastore's extents, as a read-only disk. Bytes no run covers read as zeros.
//
// No lock: fixed after construction, so reads may run in parallel as far as the devices allow.
class CVmfsSanDisk : public io::disk::disk_t, public io::disk::IAsyncIoDisk {
public:
    using ptr_t = boost::shared_ptr<CVmfsSanDisk>;

    // Finds the devices by their LVIDs (with the discovery's retries), then opens one device per
    // extent of the block map.
    static ptr_t Create(const SVmfsSanSpec& spec);
    static ptr_t Create(const SVmfsSanSpec& spec, const device_opener_t& probe, const extent_opener_t& open);

    CVmfsSanDisk(const DiskBlockInfo& blockMap, const lvid_device_map_t& devices, bool async,
                 const extent_opener_t& open);

    void Read(io::stream_pos_t offset, size_t size, void* buffer) override;
    // "%1 is not supported."
    void Write(io::stream_pos_t offset, size_t size, const void* buffer) override;
    io::stream_size_t GetDiskSize() override { return TryGetDiskSize(); }
    std::string GetPath4Log() override { return "VMFS SAN Disk"; }
    io::stream_size_t TryGetDiskSize() override { return m_diskSize; }
    // The VI tracker when the specification carries its dump, else every block a run touches.
    io::ctk::ctk_tracker_cursor_t::ptr_t TryCreateTracker(
        io::stream_size_t diskSize, size_t blockSize, const io::ctk::ICtkSpec::ptr_t& spec,
        const io::ctk::tracker_context_ptr_t& context) override;
    io::disk::ranges_ptr_t TryCreateUnaccountedChangesMatrix(const io::ctk::ICtkSpec::ptr_t& spec) override;
    io::disk::disk_reader_ptr_t TryCreateReader(uint64_t, uint64_t, const boost::shared_ptr<void>&,
                                                uint64_t) override {
        return {};
    }
    void OnUpdateFailed(const synch::completion_port_ptr_t&) override {}
    void Resize(io::stream_size_t newSize) override;
    bool IsManualExpandRequired() override { return false; }
    uint32_t GetLogicalSectorSize() override { return 512; }
    cnt::CBlocksBitMask::ptr_t TryCreateDefinedBlockMask(size_t) override { return {}; }

    uint32_t GetPreReadBufSize() override;
    size_t GetPreReadBufSizeFor(size_t) override { return GetPreReadBufSize(); }
    uint32_t GetPreReadQueueDepth() override;
    bool IsAsyncIoEnabled() override { return m_async; }
    // Cuts the request as Read does; each piece is an asynchronous device read. The task hears
    // once, after every issued piece has ended; failures are reported through it, never thrown.
    void ReadAsync(io::stream_pos_t offset, size_t size, void* buffer,
                   const io::disk::IAsyncIoTask::ptr_t& task) override;
    void WriteAsync(io::stream_pos_t offset, const buffers::CAnyBufferHolder::ptr_t& holder) override;
    void Flush() override;

    static constexpr uint64_t kMaxReadSize = 0xfffffbff;

private:
    // aggregator empty: synchronous.
    void ReadImpl(uint64_t offset, uint64_t size, void* buffer, async::CVmfsAsyncReadAggregator* aggregator);
    void ReadRuns(uint64_t offset, uint64_t size, uint8_t* buffer,
                  async::CVmfsAsyncReadAggregator* aggregator);
    void ReadChunk(disklib::lin::CDeviceFile& device, uint64_t lunPosition, uint64_t length,
                   uint8_t* destination, async::CVmfsAsyncReadAggregator* aggregator);
    cnt::CBlocksBitMask::ptr_t RunMask(uint64_t totalSize, uint64_t blockSize) const;

    std::map<uint64_t, SVmfsBlockRun> m_runs;
    std::vector<boost::shared_ptr<disklib::lin::CDeviceFile>> m_devices;
    uint64_t m_diskSize;
    bool m_async;
};

// Makes the disk opener hand "vmfssan://" paths (and the type "vmfssan") to this disk.
void RegisterVmfsSanDiskKind();

// A device file of the host opened for reading, as the disk opens its extents.
boost::shared_ptr<disklib::lin::CDeviceFile> OpenExtentDevice(const std::string& name, bool async);

}  // namespace disklib::vmfs_san
