#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <mutex>
#include <string>

#include "disk/core/async_io_disk.h"
#include "disk/core/device.h"
#include "disk/core/device_io_stats.h"
#include "disk/core/disk.h"
#include "io/buffers/aligned_bounce_buffer.h"
#include "posix/files/posix_file.h"
#include "threads/synch/stack_lock.h"

namespace disklib::async {
class CAsyncIoWrapper;
}

namespace disklib::lin {

// Opens a device (or an image file opened the same way) for reading and writing, or read-only, with
// O_DIRECT when asked (the POSIX layer falls back to ordinary I/O where the kernel refuses it).
posix::posix_file_ptr_t OpenDeviceFile4ReadWrite(const std::string& path, bool directIo, bool asyncRead);
posix::posix_file_ptr_t OpenDeviceFile4Read(const std::string& path, bool directIo, bool asyncRead);
// The logical sector size (BLKSSZGET); posix::errno_exc_t when the request fails.
uint32_t QuerySectorSize(const posix::posix_file_ptr_t& file);

// A Linux block device, or a file opened the same way, as a device, a disk and an asynchronous disk
// at once. Transfers at any offset, length and buffer address: those that break the sector
// alignment go through the bounce buffer. Counts what it moves and reports it on "dsk" at the end.
//
// Any thread: every synchronous transfer is positioned (pread/pwrite) and takes a bounce block of its
// own where it needs one, so reads from several threads run at once; synchronous writes go one at a
// time under m_writeLock (taken last, nothing waited for under it). m_bounce only holds the alignment.
// The statistics are atomic.
class CDeviceFile : public IDevice, public io::disk::disk_t, public io::disk::IAsyncIoDisk {
public:
    // Every constructor ends in the full form. size 0 and sectorSize 0 are asked of the device; the
    // queue depth by mode is DevicePreReadQueueDepth read-only, DeviceAsyncWriteQueueDepth writable.
    CDeviceFile(const std::string& path, const std::string& accessPath, io::stream_size_t size, bool readOnly,
                bool async, uint64_t queueDepth, uint32_t sectorSize, bool directIo, bool syncWrites);
    CDeviceFile(const std::string& path, bool readOnly, bool async);
    CDeviceFile(const std::string& path, bool readOnly, bool async, uint64_t queueDepth);
    CDeviceFile(const std::string& path, const std::string& accessPath, bool readOnly, bool async);
    CDeviceFile(const std::string& path, bool readOnly, io::stream_size_t size, bool async);
    CDeviceFile(const std::string& path, bool readOnly, io::stream_size_t size, uint32_t sectorSize,
                bool async);
    CDeviceFile(const std::string& path, bool readOnly, io::stream_size_t size, uint32_t sectorSize,
                bool directIo, bool async);
    CDeviceFile(const std::string& path, bool readOnly, io::stream_size_t size, uint32_t sectorSize,
                bool directIo, bool syncWrites, bool async);
    // Over a file already open: its own path, synchronous, 512-byte sectors with aligned addresses.
    CDeviceFile(const posix::posix_file_ptr_t& file, io::stream_size_t size);
    ~CDeviceFile() override;

    // A read-only asynchronous device file with direct I/O, shared so that it can serve messages.
    static io::disk::disk_t::ptr_t CreateDisk(const std::string& path);

    // Device order.
    void Read(void* buffer, io::stream_pos_t offset, size_t size) override;
    void Write(const void* buffer, io::stream_pos_t offset, size_t size) override;
    void ReadAsync(void* buffer, io::stream_pos_t offset, size_t size,
                   const io::disk::IAsyncIoTask::ptr_t& task) override;
    void WriteAsync(io::stream_pos_t offset, const buffers::CAnyBufferHolder::ptr_t& holder) override;
    bool IsAsyncIoEnabled() override;
    io::stream_size_t GetSize() override;
    uint32_t GetLogicalSectorSize() override;
    std::string GetPath4Log() override;

    // Disk order. Bytes past the device end read as zeros.
    void Read(io::stream_pos_t offset, size_t size, void* buffer) override;
    void Write(io::stream_pos_t offset, size_t size, const void* buffer) override;
    io::stream_size_t GetDiskSize() override;
    io::stream_size_t TryGetDiskSize() override;
    io::ctk::ctk_tracker_cursor_t::ptr_t TryCreateTracker(
        io::stream_size_t diskSize, size_t blockSize, const io::ctk::ICtkSpec::ptr_t& spec,
        const io::ctk::tracker_context_ptr_t& context) override;
    io::disk::ranges_ptr_t TryCreateUnaccountedChangesMatrix(const io::ctk::ICtkSpec::ptr_t& spec) override;
    io::disk::disk_reader_ptr_t TryCreateReader(uint64_t first, uint64_t second,
                                                const boost::shared_ptr<void>& context,
                                                uint64_t third) override;
    void OnUpdateFailed(const synch::completion_port_ptr_t& port) override;
    // exc::CNotImplExc for "CDeviceFile" and "Resize".
    void Resize(io::stream_size_t newSize) override;
    bool IsManualExpandRequired() override;
    cnt::CBlocksBitMask::ptr_t TryCreateDefinedBlockMask(size_t blockSize) override;

    // DevicePreReadBufSize, whatever the mode and the size asked about.
    uint32_t GetPreReadBufSize() override;
    size_t GetPreReadBufSizeFor(size_t requestedSize) override;
    uint32_t GetPreReadQueueDepth() override;
    // Without asynchronous I/O: the synchronous read, then the task; a failure goes to the task.
    void ReadAsync(io::stream_pos_t offset, size_t size, void* buffer,
                   const io::disk::IAsyncIoTask::ptr_t& task) override;
    // Waits for the queued writes, then fsync.
    void Flush() override;

    void WaitForAllAsyncRequests();
    // sync, then BLKRRPART, retried while the device is busy (four attempts in all).
    void RereadPartitionTable();
    // BLKGETSIZE64; a size of 0 fails.
    io::stream_size_t QueryDeviceSize();
    uint32_t GetSectorSize() const { return m_sectorSize; }
    posix::posix_file_ptr_t GetFile() const { return m_file; }

protected:
    // The device file's own synchronous read, which subclasses that change Read still reach.
    void ReadSync(io::stream_pos_t offset, size_t size, void* buffer);

private:
    void WriteSync(io::stream_pos_t offset, size_t size, const void* data);
    // Reads size bytes at offset (aligned as the file needs) and zeroes what lies past the device end;
    // a short read inside the device fails.
    void ReadExact(io::stream_pos_t offset, size_t size, void* buffer);

    std::string m_path;
    posix::posix_file_ptr_t m_file;
    io::stream_size_t m_size = 0;
    bool m_async = false;
    uint32_t m_sectorSize = 0;
    CDeviceIoStats::ptr_t m_stats;
    filesys::CAlignedBounceBuffer m_bounce{512, true};
    synch::stack_mutex_t m_writeLock{"device file write"};  // one synchronous write at a time
    uint64_t m_queueDepth = 0;
    // Set only in asynchronous mode. Last, so that it ends first: its last completions still count
    // into the statistics and read into the bounce buffer's alignment.
    boost::shared_ptr<async::CAsyncIoWrapper> m_engine;
};

}  // namespace disklib::lin
