#pragma once

#include <boost/shared_ptr.hpp>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "disk/core/async_write_callback_container.h"
#include "disk/core/device_io_stats.h"
#include "io/buffers/aligned_bounce_buffer.h"
#include "io/buffers/any_buffer_holder.h"
#include "io/devices/disk_async_io_task.h"
#include "posix/async/multi_file_async_reader.h"
#include "posix/files/posix_file.h"
#include "threads/synch/stack_lock.h"

namespace disklib::async {

// The asynchronous engine of a device file: queues reads and writes of its POSIX file on the
// kernel's native AIO, widening those that break the sector alignment into whole aligned blocks. A
// read's task is told once, on a request-processor thread; writes take no task, their failures come
// out of the next ReadAsync, WriteAsync or WaitForAllAsyncRequests. A read is queued only after
// every earlier write completed, so it never sees the device from before a write it follows.
//
// Any thread may call the three operations; a read's task, told on a request processor, may queue the
// next read on the same engine. One lock guards the write callbacks and is never held while anything
// is waited for (a task that reads on takes it). The completions take no lock of ours.
class CAsyncIoWrapper {
public:
    // engine: the native engine for queueDepth requests unless a test gives another. With
    // extendAndTrim, a file shorter than deviceSize is grown to the aligned size now and cut back to
    // deviceSize at the end.
    CAsyncIoWrapper(const posix::posix_file_ptr_t& file, const CDeviceIoStats::ptr_t& stats,
                    const filesys::CAlignedBounceBuffer& alignment, uint64_t deviceSize, uint64_t queueDepth,
                    bool extendAndTrim, std::unique_ptr<io::async::IAsyncEngine> engine = {});
    // Waits for every request; failures are logged on "dsk", never thrown. Dropped inside the
    // completion of one of its requests (a task may hold the last reference to the device), it cannot
    // wait for them, that one included: they complete unobserved, and the log says so.
    ~CAsyncIoWrapper();
    CAsyncIoWrapper(const CAsyncIoWrapper&) = delete;
    CAsyncIoWrapper& operator=(const CAsyncIoWrapper&) = delete;

    // Returns once queued; read failures go to task. Throws the failures of earlier writes.
    void ReadAsync(uint64_t offset, uint64_t length, void* buffer, const io::disk::IAsyncIoTask::ptr_t& task);
    // Returns once queued (an unaligned write that must keep bytes around it reads them first and
    // throws that read's failure). Throws the failures of earlier writes.
    void WriteAsync(uint64_t offset, const buffers::CAnyBufferHolder::ptr_t& holder);
    // Returns once every queued request completed; throws the collected write failures. Inside the
    // completion of one of its requests it refuses at once (it would wait for that one).
    void WaitForAllAsyncRequests();
    // Whether the calling thread tells one of the engine's requests now: nothing may wait here for the
    // engine's requests.
    bool IsCompletingHere() const;

private:
    void SubmitAlignedRead(uint64_t offset, uint64_t length, void* buffer,
                           const io::disk::IAsyncIoTask::ptr_t& task);
    // Queues the write with a callback that holds holder; a write the engine refuses counts as done
    // (its failure is thrown here alone).
    void SubmitWrite(const void* data, uint64_t size, uint64_t offset,
                     const buffers::CAnyBufferHolder::ptr_t& holder);
    // Waits for the writes in flight now (not for the lock), then throws their failures.
    void WaitForWrites();
    // Waits for every request in flight now, then throws the failures of the writes among them;
    // `what` names the wait in the refusal inside a completion.
    void WaitForAll(const char* what);
    // Throws, naming the wait, on a thread that tells one of the engine's requests now.
    void RefuseWaitInsideCompletion(const char* what) const;
    // Waits for the turn of a write that reads around itself; the turn passes on when the result goes.
    class write_turn_t;
    write_turn_t TakeWriteTurn();

    CDeviceIoStats::ptr_t m_stats;
    filesys::CAlignedBounceBuffer m_alignment;
    uint64_t m_deviceSize;
    std::shared_ptr<io::async::CMultiFileAsyncReader> m_reader;
    std::shared_ptr<io::async::CFileAsyncIoHandle> m_handle;
    // Guards the write callbacks and the turns below; held over none of the waits.
    synch::stack_mutex_t m_lock{"device file's write callbacks"};
    CAsyncWriteCallbackContainer m_callbacks;  // guarded by m_lock
    // The writes that read around themselves take turns, in the order they came, from the wait before
    // their read to the queueing of their write: a ticket each, served one after another. The turn is
    // no lock: its holder waits for the requests in flight, whose completions never ask for a turn
    // (refused inside a completion), and a wait for a turn is a wait for another thread, checked.
    uint64_t m_nextTurn = 0;    // guarded by m_lock: the ticket the next such write takes
    uint64_t m_servedTurn = 0;  // guarded by m_lock: the ticket whose turn it is
    std::condition_variable_any m_turnPassed;
    bool m_extendAndTrim;
    posix::posix_file_ptr_t m_file;
};

}  // namespace disklib::async
