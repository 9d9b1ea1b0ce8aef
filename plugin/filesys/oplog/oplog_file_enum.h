#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/guid/guid.h"
#include "fs/ops/file_enum.h"
#include "plugin/filesys/oplog/OplogFsOperations.h"
#include "plugin/filesys/oplog/oplog_file_stream.h"
#include "plugin/mongo/backup/mongo_oplog_backup.h"
#include "plugin/mongo/backup/result_file_info.h"

namespace synch {
class completion_port_t;
}

namespace mongo {

// An oplog queue as the host sees it: the enumerator of its chunk files. Each FindNextPath names
// the next chunk ("mongoFS://oplog/<queue GUID>/<prefix><index>.bson") once the current one was
// read to its end; only the chunk named last can be opened, through GetFsOperations.
//
// Owns the queue: destroying the enumerator stops the queue's producer and frees its rings.
//
// Threads: FindNextPath holds m_mutex for the whole call, waits included; Stop and the destructor
// complete the stop port first and then take m_mutex, so a stop from another thread ends a waiting
// FindNextPath within one wait step. The last timestamp and the withdrawn mark are atomic and read
// without a lock. The stop port and the stream lock themselves; m_files and m_stopSettled are
// guarded by m_mutex.
class COplogFileEnum : public fslib::IFileEnum {
public:
    COplogFileEnum(const guid::guid_t& queueId, std::unique_ptr<backup::CMongoOplogBackup> queue,
                   std::string filePrefix);
    ~COplogFileEnum() override;
    COplogFileEnum(const COplogFileEnum&) = delete;
    COplogFileEnum& operator=(const COplogFileEnum&) = delete;

    // The full path of the next chunk file; an empty text when there is none and never will be
    // (the producer ended and every chunk was handed out, or the enumerator was stopped). Waits in
    // steps of the queue's consumer wait while the producer runs. Failures (the current chunk not
    // yet read to its end, the producer's failure once the chunks before it were handed out) are
    // thrown as "COplogFileEnum: failed to get next path. <text>", for the caller to report; a
    // chunk not read to its end is not lost: the next call after the rest was read hands out the
    // next one.
    std::string FindNextPath() override;

    // Stops the queue (it returns once the open chunk is published, without waiting for a read of
    // the server in progress) and then the enumeration, waiting for a FindNextPath in progress on
    // another thread, which hands out what is ready first (the chunk the stop published included);
    // from then on FindNextPath returns an empty text at once. Returns a copy of the files handed
    // out, in order. May be called more than once, from several threads at once: each call returns
    // only after all that.
    std::vector<SResultFileInfo> Stop();

    // Ends the enumeration without waiting: a FindNextPath waiting on another thread returns an
    // empty text within one wait step. The queue stops when the enumerator goes.
    void CancelWaits() noexcept;

    // For a queue whose files can no longer be opened (destroyed, or its instance ended): stops the
    // queue and ends the enumeration for good, without waiting for a FindNextPath in progress. From
    // then on FindNextPath hands out nothing more, a waiting call included, which returns an empty
    // text within one wait step. Failures are logged. Any thread, more than once.
    void Withdraw() noexcept;
    // The host released its handle: Withdraw, then wait for the queue's producer thread to end (a
    // read of the server in progress, up to the socket timeout), so that this wait is the
    // releasing thread's even when another thread still holds a reference. Failures are logged.
    void EndQueue() noexcept;
    // True once Withdraw or EndQueue began: the instance no longer finds the queue.
    bool IsWithdrawn() const { return m_withdrawn.load(std::memory_order_acquire); }
    // True once a stop (or a withdrawal) has ended the enumeration's waits.
    bool IsStopped() const;

    // The end timestamp of the last chunk handed out; 0 before the first.
    uint64_t GetLastTimestamp() const { return m_lastTimestamp.load(std::memory_order_acquire); }
    // The queue's file-system operations (they open the current chunk).
    fslib::fs_operations_ptr_t GetFsOperations() const { return m_fsOperations; }
    const guid::guid_t& GetQueueId() const { return m_queueId; }
    const std::string& GetFilePrefix() const { return m_filePrefix; }
    // The queue's warnings, made when it was created.
    const backup::CMongoOplogBackup::warnings_t& GetWarnings() const { return m_queue->GetWarnings(); }

private:
    // Makes the chunk the stream's current file and returns its path.
    std::string HandOut(const backup::SChunkStats& chunk);
    std::string FindNextPathLocked();
    // One look for a chunk that a stop published before it ended the waits, once the stop port is
    // completed: the chunk's path, or an empty text.
    std::string LastLookLocked();
    // One pause between two looks for the next chunk: up to the consumer wait, ended early by the
    // queue's progress (or the consumer seam's sleep in tests).
    void Wait() const;

    const guid::guid_t m_queueId;
    std::unique_ptr<backup::CMongoOplogBackup> m_queue;
    const std::string m_filePrefix;
    boost::shared_ptr<COplogFileStream> m_stream;
    boost::shared_ptr<COplogFsOperations> m_fsOperations;
    std::mutex m_mutex;
    boost::shared_ptr<synch::completion_port_t> m_stopPort;
    std::vector<SResultFileInfo> m_files;  // guarded by m_mutex
    // Set by the first stop that took the list: from then on nothing more is handed out, so that
    // every stop lists exactly the files handed out. Guarded by m_mutex.
    bool m_stopSettled = false;
    std::atomic<bool> m_withdrawn{false};
    std::atomic<uint64_t> m_lastTimestamp{0};
    const int32_t m_waitMs;
};

}  // namespace mongo
