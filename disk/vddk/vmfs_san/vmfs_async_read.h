#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <exception>
#include <mutex>
#include <vector>

#include "core/exc/exc_base.h"
#include "io/devices/disk_async_io_task.h"
#include "threads/synch/stack_lock.h"

namespace disklib::vmfs_san::async {

// What the pieces of one asynchronous read share: which have ended, the first failure, and the
// caller's task, told exactly once. The caller hears only after every issued piece has ended, so
// nothing writes into its buffer after it was told, and a failure while issuing is reported that
// way too, once.
//
// Pieces end on the devices' threads, possibly while the issuer still registers more: m_lock guards
// every field but the task. The call that sees the last piece end after Finalize takes the telling
// under the lock (m_signaled) and tells the task after it, so a told task may take locks and wait.
class CVmfsAsyncReadAggregationCtx {
public:
    explicit CVmfsAsyncReadAggregationCtx(const io::disk::IAsyncIoTask::ptr_t& task) : m_task(task) {}
    ~CVmfsAsyncReadAggregationCtx();
    CVmfsAsyncReadAggregationCtx(const CVmfsAsyncReadAggregationCtx&) = delete;
    CVmfsAsyncReadAggregationCtx& operator=(const CVmfsAsyncReadAggregationCtx&) = delete;

    uint64_t RegisterSubTask();
    // No more pieces follow.
    void Finalize();
    void OnSubTaskCompleted(uint64_t id);
    void OnSubTaskFailed(uint64_t id, const std::exception& failure);
    // The device refused to start the piece: it will never report, so it no longer counts.
    void OnSubTaskNotStarted(uint64_t id);
    // Issuing failed: the request fails once the pieces issued so far have ended.
    void OnIssueFailed(const std::exception& failure);

private:
    // Records the failure (the first one counts, later ones are logged).
    void RecordFailure(const std::exception& failure);
    // Under m_lock: whether this call tells the task (every piece ended after Finalize, and nobody
    // told it yet), and with which failure (none: Complete).
    bool TakeSignal(boost::shared_ptr<exc::exc_base_t>& failure);
    // Without m_lock, once per context.
    void Tell(const boost::shared_ptr<exc::exc_base_t>& failure);

    synch::stack_mutex_t m_lock{"VMFS read's pieces"};
    bool m_finalized = false;
    std::vector<uint8_t> m_done;
    uint64_t m_pending = 0;
    bool m_signaled = false;
    boost::shared_ptr<exc::exc_base_t> m_failure;
    io::disk::IAsyncIoTask::ptr_t m_task;
};

using context_ptr_t = boost::shared_ptr<CVmfsAsyncReadAggregationCtx>;

// The issuer's handle, for the length of the issuing call.
class CVmfsAsyncReadAggregator {
public:
    explicit CVmfsAsyncReadAggregator(const io::disk::IAsyncIoTask::ptr_t& task);
    const context_ptr_t& GetContext() const { return m_context; }
    void Finalize() { m_context->Finalize(); }

private:
    context_ptr_t m_context;
};
using CVmfsAsyncReadAggregatorPtr = boost::shared_ptr<CVmfsAsyncReadAggregator>;

// A piece read by the device straight into the caller's buffer.
class CVmfsAlignedReadSubTask : public io::disk::IAsyncIoTask {
public:
    explicit CVmfsAlignedReadSubTask(const context_ptr_t& context)
        : m_context(context), m_id(context->RegisterSubTask()) {}
    void Complete() override { m_context->OnSubTaskCompleted(m_id); }
    void Failed(const std::exception& e) override { m_context->OnSubTaskFailed(m_id, e); }
    void NotStarted() { m_context->OnSubTaskNotStarted(m_id); }

private:
    context_ptr_t m_context;
    uint64_t m_id;
};

// A piece read through a bounce block of whole sectors; its bytes are copied out on completion.
class CVmfsUnalignedReadSubTask : public io::disk::IAsyncIoTask {
public:
    CVmfsUnalignedReadSubTask(uint64_t head, uint64_t length, void* destination, uint64_t tail,
                              const context_ptr_t& context);
    void* GetBounce() { return m_bounce.data(); }
    uint64_t GetBounceSize() const { return m_bounce.size(); }
    void Complete() override;
    void Failed(const std::exception& e) override { m_context->OnSubTaskFailed(m_id, e); }
    void NotStarted() { m_context->OnSubTaskNotStarted(m_id); }

private:
    void* m_destination;
    uint64_t m_length;
    std::vector<uint8_t> m_bounce;
    uint64_t m_head;
    uint64_t m_id;
    context_ptr_t m_context;
};

}  // namespace disklib::vmfs_san::async
