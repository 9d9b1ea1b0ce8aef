/*
 * Joins several partial reads into one asynchronous task that is told its result once. Each piece
 * registers and gets an id, then reports completion or failure under it; Finalize declares that no
 * more pieces will come. The task hears only when Finalize has run and no piece is pending, from
 * whichever call makes both true. The first failure is kept and decides the result. Counters and
 * flags change under m_lock, while the task is called after the lock is released.
 */
#include "disk/vddk/vmfs_san/vmfs_async_read.h"

#include <boost/make_shared.hpp>
#include <cstring>

#include "core/exc/exception_info.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "logging/log_section.h"

namespace disklib::vmfs_san::async {

// The last owner has gone without the task being told, for instance because Finalize never ran or
// a piece never reported. Failing the task here keeps its waiter from waiting for good.
CVmfsAsyncReadAggregationCtx::~CVmfsAsyncReadAggregationCtx() {
    if (m_signaled) return;
    try {
        const exc::runtime_exc_t failure("VMFS read aggregator finalized unexpectedly.");
        logging::dsk_section.Error(failure);
        m_signaled = true;
        m_task->Failed(failure);
    } catch (const std::exception& e) {
        logging::dsk_section.Error("Exception in VMFS async read finalizer.", e);
    }
}

uint64_t CVmfsAsyncReadAggregationCtx::RegisterSubTask() {
    const std::lock_guard<synch::stack_mutex_t> lock(m_lock);
    m_done.push_back(0);
    ++m_pending;
    // The id is the index into m_done: the first piece gets 0, the second 1.
    return m_done.size() - 1;
}

// The caller must hold m_lock. Setting m_signaled in the same step as the check lets just one
// caller get true, and that caller must then call Tell.
bool CVmfsAsyncReadAggregationCtx::TakeSignal(boost::shared_ptr<exc::exc_base_t>& failure) {
    if (m_signaled || !m_finalized || m_pending != 0) return false;
    m_signaled = true;
    failure = m_failure;
    return true;
}

// Called without m_lock, so a task that calls back into this context does not meet a lock its own
// thread holds.
void CVmfsAsyncReadAggregationCtx::Tell(const boost::shared_ptr<exc::exc_base_t>& failure) {
    try {
        if (failure) {
            m_task->Failed(*failure);
            return;
        }
        // A Complete that throws turns into a Failed.
        try {
            m_task->Complete();
        } catch (const std::exception& e) {
            logging::dsk_section.Error("VMFS aggregator failed to handle subtask completion message.", e);
            m_task->Failed(e);
        }
    } catch (const std::exception& e) {
        logging::dsk_section.Error(
            "VMFS read aggregator failed to process read failure notification message.", e);
    }
}

void CVmfsAsyncReadAggregationCtx::Finalize() {
    boost::shared_ptr<exc::exc_base_t> failure;
    bool tell = false;
    {
        const std::lock_guard<synch::stack_mutex_t> lock(m_lock);
        // Until this is set, a pending count of zero proves nothing: the first piece may finish
        // before the second is registered. If all pieces are done by now, this call tells the task
        // itself.
        m_finalized = true;
        tell = TakeSignal(failure);
    }
    if (tell) Tell(failure);
}

void CVmfsAsyncReadAggregationCtx::OnSubTaskCompleted(uint64_t id) {
    boost::shared_ptr<exc::exc_base_t> failure;
    bool tell = false;
    size_t registered = 0;
    {
        const std::lock_guard<synch::stack_mutex_t> lock(m_lock);
        registered = m_done.size();
        if (id < registered) {
            // A repeated report for the same id must not lower the count twice, or the task would
            // be told while another piece is still reading.
            if (m_done[id] == 0) --m_pending;
            m_done[id] = 1;
            tell = TakeSignal(failure);
        }
    }
    if (id < registered) {
        if (tell) Tell(failure);
        return;
    }
    const exc::runtime_exc_t unknown(FormatMessage(
        "Identifier of VMFS read subtask exceeds number of registered async tasks, task id '%1', registered "
        "tasks number '%2'.",
        id, registered));
    logging::dsk_section.Error("VMFS aggregator failed to handle subtask completion message.", unknown);
    // Outside the locked block, because OnSubTaskFailed takes m_lock itself. The unknown id lowers
    // no count, but the failure is recorded.
    OnSubTaskFailed(id, unknown);
}

// The caller must hold m_lock. Only the first failure is kept for the task; later ones are just
// logged.
void CVmfsAsyncReadAggregationCtx::RecordFailure(const std::exception& failure) {
    if (m_failure || m_signaled)
        logging::dsk_section.Error("VMFS read subtask failed. Read aggregator already signaled.", failure);
    else
        m_failure = exc::ToExcBase(failure);
}

void CVmfsAsyncReadAggregationCtx::OnSubTaskFailed(uint64_t id, const std::exception& failure) {
    boost::shared_ptr<exc::exc_base_t> told;
    bool tell = false;
    {
        const std::lock_guard<synch::stack_mutex_t> lock(m_lock);
        if (id < m_done.size() && m_done[id] == 0) {
            m_done[id] = 1;
            --m_pending;
        }
        // Recorded before TakeSignal, so that when the last pending piece fails, its own failure
        // is the one handed out.
        RecordFailure(failure);
        // The failure waits for the other pieces.
        tell = TakeSignal(told);
    }
    if (tell) Tell(told);
}

// Takes back a registration whose read was never issued. It signals nothing even when the count
// reaches zero, so Finalize or another piece's report must still follow.
void CVmfsAsyncReadAggregationCtx::OnSubTaskNotStarted(uint64_t id) {
    const std::lock_guard<synch::stack_mutex_t> lock(m_lock);
    if (id < m_done.size() && m_done[id] == 0) {
        m_done[id] = 1;
        --m_pending;
    }
}

// Records the failure without touching the count or telling the task; the result goes out with a
// later signal.
void CVmfsAsyncReadAggregationCtx::OnIssueFailed(const std::exception& failure) {
    const std::lock_guard<synch::stack_mutex_t> lock(m_lock);
    RecordFailure(failure);
}

CVmfsAsyncReadAggregator::CVmfsAsyncReadAggregator(const io::disk::IAsyncIoTask::ptr_t& task)
    : m_context(boost::make_shared<CVmfsAsyncReadAggregationCtx>(task)) {}

// The bounce buffer covers the whole widened range. With head 100, length 300 and tail 112 it
// holds 512 bytes, of which the 300 from offset 100 are wanted. Construction registers the piece,
// so from then on the context waits for it.
CVmfsUnalignedReadSubTask::CVmfsUnalignedReadSubTask(uint64_t head, uint64_t length, void* destination,
                                                     uint64_t tail, const context_ptr_t& context)
    : m_destination(destination),
      m_length(length),
      m_bounce(head + length + tail, 0),
      m_head(head),
      m_id(context->RegisterSubTask()),
      m_context(context) {}

void CVmfsUnalignedReadSubTask::Complete() {
    // The copy comes before the report, since the report may complete the task and its owner may
    // then use the destination.
    if (m_length != 0) std::memcpy(m_destination, m_bounce.data() + m_head, m_length);
    m_context->OnSubTaskCompleted(m_id);
}

}  // namespace disklib::vmfs_san::async
