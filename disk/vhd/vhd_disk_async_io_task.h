#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <exception>
#include <mutex>
#include <set>

#include "disk/core/held_read_failure.h"
#include "io/devices/disk_async_io_task.h"
#include "io/devices/io_async_task.h"
#include "threads/synch/stack_lock.h"

namespace disklib::vhd {

// The completion record of one asynchronous VHD disk read: collects the asynchronous file reads the
// units start and tells the caller's task exactly once, after Seal (nothing more will be started)
// and the last sub-read, or at the first failure. Every sub-read registers under a key of its own,
// so two reads at the same file offset (a child and its parent, two extents) are counted apart.
//
// Threads: sub-read completions arrive on the file layer's threads while the disk still issues
// reads; m_mutex guards every field below it. The caller's task is told without it (it is claimed
// under it, once): a task told of the first failure may wait for the sub-reads still in flight,
// whose reports take the mutex.
class CVhdDiskAsyncIoTask {
public:
    CVhdDiskAsyncIoTask(uint64_t offset, uint64_t length, void* buffer,
                        boost::shared_ptr<io::disk::IAsyncIoTask> parent);
    // An unfinished task tells the caller "finalized unexpectedly"; never throws.
    virtual ~CVhdDiskAsyncIoTask();
    CVhdDiskAsyncIoTask(const CVhdDiskAsyncIoTask&) = delete;
    CVhdDiskAsyncIoTask& operator=(const CVhdDiskAsyncIoTask&) = delete;

    // A new pending sub-read; its key goes to Complete.
    uint64_t RegisterSubTask();
    virtual void Complete(uint64_t key, uint64_t bytes);
    virtual void Failed(const std::exception& e);
    void Seal();
    // The read failed in the dispatching thread, which reports that failure itself: the caller's task
    // hears nothing more from this record. False when the task had heard of a sub-read's failure
    // already: that is the read's one outcome, and the dispatcher throws nothing. A sub-read's failure
    // during the dispatch is held until Seal, which tells it without the disk's lock, so only one that
    // came on another thread can have reached the task.
    bool Silence();

    uint64_t GetOffset() const { return m_offset; }
    uint64_t GetLength() const { return m_length; }
    void* GetBuffer() const { return m_buffer; }

private:
    // Under m_mutex: true once, for the caller that is to tell the parent of success, when sealed and
    // nothing is pending.
    bool ClaimIfDone();

    const boost::shared_ptr<io::disk::IAsyncIoTask> m_parent;
    const uint64_t m_offset;
    const uint64_t m_length;
    void* const m_buffer;
    synch::stack_mutex_t m_mutex{"VHD disk's read task"};
    std::set<uint64_t> m_pending;
    uint64_t m_nextKey = 0;
    bool m_finished = false;
    bool m_told = false;  // the caller's task was claimed for a telling
    bool m_sealed = false;
    disklib::async::held_read_failure_t m_held;  // a sub-read's failure during the dispatch
};

using vhd_async_task_ptr_t = boost::shared_ptr<CVhdDiskAsyncIoTask>;

// The completion of one asynchronous file read of a unit: reports it to the disk read's record once,
// and as failed when it is dropped without a report. Called on the file layer's threads; no lock of
// its own (the record orders its callers).
class CVhdDiskAsyncIoTaskAdaptor : public io::io_async_task_t {
public:
    CVhdDiskAsyncIoTaskAdaptor(uint64_t offset, uint64_t length, void* buffer, vhd_async_task_ptr_t task);
    ~CVhdDiskAsyncIoTaskAdaptor() override;
    void Complete(uint64_t bytesTransferred) override;
    void Failed(const std::exception& e) override;

    uint64_t GetOffset() const { return m_offset; }
    uint64_t GetLength() const { return m_length; }
    void* GetBuffer() const { return m_buffer; }

private:
    vhd_async_task_ptr_t m_task;
    uint64_t m_key;
    uint64_t m_offset;
    uint64_t m_length;
    void* m_buffer;
    bool m_done = false;
};

}  // namespace disklib::vhd
