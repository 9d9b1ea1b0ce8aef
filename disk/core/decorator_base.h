#pragma once

#include <boost/shared_ptr.hpp>

#include "disk/core/async_io_disk.h"
#include "disk/core/disk.h"

namespace io::disk {

// Any disk presented as a flushable disk with an asynchronous face: every operation goes to the
// wrapped disk; the asynchronous ones use its own face when it has one and it is enabled, and fall
// back to Read and Write otherwise. Derive from it to change a few operations of a disk.
//
// No lock: as safe for parallel use as the wrapped disk. Without asynchronous I/O, ReadAsync runs on
// the caller's thread and tells the task before it returns.
class decorator_base_t : public flushable_disk_t, public IAsyncIoDisk {
public:
    // An empty disk gives a decorator that answers only the asynchronous queries.
    explicit decorator_base_t(const disk_t::ptr_t& disk);
    ~decorator_base_t() override;

    void Read(stream_pos_t offset, size_t size, void* buffer) override;
    void Write(stream_pos_t offset, size_t size, const void* buffer) override;
    stream_size_t GetDiskSize() override;
    std::string GetPath4Log() override;
    stream_size_t TryGetDiskSize() override;
    io::ctk::ctk_tracker_cursor_t::ptr_t TryCreateTracker(
        stream_size_t diskSize, size_t blockSize, const io::ctk::ICtkSpec::ptr_t& spec,
        const io::ctk::tracker_context_ptr_t& context) override;
    ranges_ptr_t TryCreateUnaccountedChangesMatrix(const io::ctk::ICtkSpec::ptr_t& spec) override;
    disk_reader_ptr_t TryCreateReader(uint64_t first, uint64_t second, const boost::shared_ptr<void>& context,
                                      uint64_t third) override;
    void OnUpdateFailed(const synch::completion_port_ptr_t& port) override;
    void Resize(stream_size_t newSize) override;
    bool IsManualExpandRequired() override;
    uint32_t GetLogicalSectorSize() override;
    cnt::CBlocksBitMask::ptr_t TryCreateDefinedBlockMask(size_t blockSize) override;

    uint32_t GetPreReadBufSize() override;
    size_t GetPreReadBufSizeFor(size_t requestedSize) override;
    uint32_t GetPreReadQueueDepth() override;
    bool IsAsyncIoEnabled() override;
    // Without asynchronous I/O: Read, then the task's Complete; a failure of the read goes to the
    // task's Failed and the call returns normally.
    void ReadAsync(stream_pos_t offset, size_t size, void* buffer, const IAsyncIoTask::ptr_t& task) override;
    // Without asynchronous I/O: Write of the holder's bytes, failures thrown.
    void WriteAsync(stream_pos_t offset, const buffers::CAnyBufferHolder::ptr_t& holder) override;
    // True with asynchronous I/O enabled, else the flushable disk's answer, else false.
    bool IsFlushSupported() override;
    // The flushable disk's Flush when the disk is one, else the asynchronous face's when enabled,
    // else nothing. Serves both the disk and the asynchronous face.
    void Flush() override;

private:
    bool IsInnerAsyncEnabled();

    disk_t::ptr_t m_inner;
    IAsyncIoDisk::ptr_t m_innerAsync;  // the same object as m_inner, or empty
};

}  // namespace io::disk
