#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "disk/core/async_io_disk.h"
#include "disk/core/disk.h"
#include "disk/core/disklib_operations.h"
#include "disk/core/multi_disk_path.h"
#include "threads/synch/stack_lock.h"

namespace disklib::multi {

// One disk reachable in several ways, in order of preference (say the disk's file over direct NFS,
// then the same disk over the network). Serves everything from the first part that opens; when an
// operation fails and parts remain, moves on to the next part for good and repeats the operation
// there. The parts are alternatives, never pieces of one address space. Each move after the first
// part is announced in the log and on the process's standard-output multiplexor.
//
// Any thread: every forwarded operation runs on a copied pointer to the current part, without a lock
// of ours (the part orders its own callers), since a part's operation may wait for its reads in
// flight (a flush) or for room among them, whose tasks may read on through this disk. m_lock orders
// the moves to the next part: a thread whose operation failed moves on only from the part it used,
// so that two failures on one part move once. The current part and its asynchronous face change only
// under m_lock and m_partLock; m_partLock alone guards the copies.
class CMultiDisk : public io::disk::disk_t, public io::disk::IAsyncIoDisk {
public:
    // Nothing is opened yet.
    CMultiDisk(const SMultiDiskSpec& spec, bool readOnly, const open_context_ptr_t& context);
    // A disk whose first openable part is open; otherwise the last part's failure ("No disks are
    // found in CMultiDisk::OpenNextDisk()" without parts). pathsMapped: open the parts as they are
    // instead of mapping them through the process context first.
    static boost::shared_ptr<CMultiDisk> Create(const SMultiDiskSpec& spec, bool readOnly,
                                                const open_context_ptr_t& context, bool pathsMapped);

    // Makes the next part that opens the current one; failures to open are logged as "Cannot open
    // disk. " and skipped, the last one thrown. Called under m_lock, or before the disk is shared.
    void OpenNextDisk();
    bool HasNextDisk();
    // The part that serves now; empty before one opened.
    io::disk::disk_t::ptr_t CurrentPart();

    // With fail-over.
    void Read(io::stream_pos_t offset, size_t size, void* buffer) override;
    // With fail-over; the first successful write to a part flushes it once (when it can be flushed).
    void Write(io::stream_pos_t offset, size_t size, const void* buffer) override;
    io::stream_size_t GetDiskSize() override;
    io::ctk::ctk_tracker_cursor_t::ptr_t TryCreateTracker(
        io::stream_size_t diskSize, size_t blockSize, const io::ctk::ICtkSpec::ptr_t& spec,
        const io::ctk::tracker_context_ptr_t& context) override;
    io::disk::ranges_ptr_t TryCreateUnaccountedChangesMatrix(const io::ctk::ICtkSpec::ptr_t& spec) override;
    io::disk::disk_reader_ptr_t TryCreateReader(uint64_t first, uint64_t second,
                                                const boost::shared_ptr<void>& context,
                                                uint64_t third) override;
    // Resizes the current part only.
    void Resize(io::stream_size_t newSize) override;
    uint32_t GetLogicalSectorSize() override;
    // Without fail-over.
    std::string GetPath4Log() override;
    void OnUpdateFailed(const synch::completion_port_ptr_t& port) override;
    bool IsManualExpandRequired() override;
    // kUnknownSize without a current part.
    io::stream_size_t TryGetDiskSize() override;
    // Empty without a current part.
    cnt::CBlocksBitMask::ptr_t TryCreateDefinedBlockMask(size_t blockSize) override;

    // The current part's asynchronous face; 0 or false without one.
    uint32_t GetPreReadBufSize() override;
    size_t GetPreReadBufSizeFor(size_t requestedSize) override;
    uint32_t GetPreReadQueueDepth() override;
    bool IsAsyncIoEnabled() override;
    // Handed to the face without fail-over when asynchronous I/O is on; otherwise a Read with
    // fail-over whose success goes to the task and whose failure is thrown to the caller alone.
    void ReadAsync(io::stream_pos_t offset, size_t size, void* buffer,
                   const io::disk::IAsyncIoTask::ptr_t& task) override;
    // A synchronous Write of the holder's bytes.
    void WriteAsync(io::stream_pos_t offset, const buffers::CAnyBufferHolder::ptr_t& holder) override;
    // Nothing: every part is flushed after its first write instead.
    void Flush() override {}

private:
    template <class Operation>
    auto WithFailover(const char* name, const Operation& operation);
    template <class Operation>
    auto OnCurrent(const char* name, const Operation& operation);
    io::disk::IAsyncIoDisk::ptr_t CurrentFace();
    // Under m_lock, or before the disk is shared.
    void SetCurrent(const io::disk::disk_t::ptr_t& part);

    uint64_t m_next = 0;  // guarded by m_lock
    std::vector<std::string> m_specs;
    bool m_readOnly;
    bool m_pathsMapped = false;
    io::disk::disk_t::ptr_t m_current;  // written under m_lock and m_partLock; read under either
    // The part whose first write was made durable; held, so that no later part can have its address.
    io::disk::disk_t::ptr_t m_flushedPart;  // guarded by m_partLock
    io::disk::IAsyncIoDisk::ptr_t m_async;  // written under m_lock and m_partLock; read under either
    synch::stack_mutex_t m_lock{"multi-part disk failover"};
    synch::stack_mutex_t m_partLock{"multi-part disk's current part"};  // taken after m_lock
    open_context_ptr_t m_context;
};

}  // namespace disklib::multi
