#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>
#include <map>

#include "disk/vhdx/base/file_partition.h"
#include "disk/vhdx/base/vhdx_async_io_task.h"
#include "disk/vhdx/log/vhdx_log_entry.h"
#include "disk/vhdx/log/vhdx_log_writer.h"
#include "threads/synch/stack_lock.h"

namespace disklib::vhdx::log {

// The sectors written but not yet flushed, by file offset. Writes and flushes come under the disk
// object's lock; asynchronous reads complete on the file object's completion thread beside them,
// so every access, the overlay copies included, takes the mutex.
class CVhdxPendingSectors {
public:
    using map_t = std::map<uint64_t, CVhdxLogSector>;

    // Copies the pending bytes of [offset, offset + length) over the buffer.
    void Overlay(void* buffer, uint64_t offset, uint32_t length) const;
    // The sector at offset, made by create() when absent.
    CVhdxLogSector FindOrAdd(uint64_t offset, const std::function<CVhdxLogSector()>& create);
    // Copies length bytes into a pending sector, from its byte `at` on.
    void CopyInto(const CVhdxLogSector& sector, uint32_t at, const void* data, uint32_t length);
    map_t Snapshot() const;
    void Clear();
    bool Empty() const;

private:
    mutable synch::stack_mutex_t m_mutex{"VHDX pending sectors"};
    map_t m_sectors;
};

// The write partition of a writable disk: writes stay in memory as pending 4 KiB sectors and show
// in its own reads at once; Flush first makes what the file holds durable, then logs them, entry by
// entry, and only then writes them to their places, so a crash leaves each sector either in a
// complete log entry or not yet in the file, and no entry names bytes that may be lost.
// Write and Flush come under the disk object's lock; ReadAsync runs beside them.
class CVhdxTransactedPartition : public base::IVhdxPartition {
public:
    CVhdxTransactedPartition(boost::shared_ptr<base::CVhdxFilePartition> file,
                             boost::shared_ptr<CVhdxCurrentLogWriter> writer);

    void Read(uint64_t offset, void* buffer, uint32_t length) override;
    void Write(uint64_t offset, const void* data, uint32_t length) override;
    void ReadAsync(uint64_t offset, void* buffer, uint32_t length,
                   const base::async_request_ptr_t& request) override;
    void Flush() override;
    uint64_t GetSize() override { return m_file->GetSize(); }

    bool HasPendingSectors() const { return !m_pending->Empty(); }

    // A seam for crash tests: runs after an entry is in the log and before its sectors are applied;
    // a throw there leaves the file as a crash at that moment would.
    void SetEntryLoggedHook(std::function<void(const CVhdxCommitLogEntry&)> hook) {
        m_entryLogged = std::move(hook);
    }

private:
    boost::shared_ptr<base::CVhdxFilePartition> m_file;
    boost::shared_ptr<CVhdxCurrentLogWriter> m_writer;
    boost::shared_ptr<CVhdxPendingSectors> m_pending;
    std::function<void(const CVhdxCommitLogEntry&)> m_entryLogged;
};

// One asynchronous read of the transacted partition: lays the pending sectors over each piece
// before the caller's request hears of it.
class CVhdxTransactedPartitionAsyncIoTask : public base::CVhdxDiskCompositeAsyncIoTask {
public:
    CVhdxTransactedPartitionAsyncIoTask(uint64_t offset, void* buffer, uint32_t length,
                                        boost::shared_ptr<CVhdxPendingSectors> pending,
                                        base::async_request_ptr_t inner);

    void CompleteSubTask(uint64_t key) override;

private:
    uint64_t m_offset;
    void* m_buffer;
    uint32_t m_length;
    boost::shared_ptr<CVhdxPendingSectors> m_pending;
};

}  // namespace disklib::vhdx::log
