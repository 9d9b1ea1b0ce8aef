#include "disk/vddk/vmfs_san/vmfs_async_read.h"

#include <boost/make_shared.hpp>
#include <cstring>

#include "core/exc/exception_info.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "logging/log_section.h"

namespace disklib::vmfs_san::async {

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
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_done.push_back(0);
    ++m_pending;
    return m_done.size() - 1;
}

void CVmfsAsyncReadAggregationCtx::SignalWhenDone() {
    if (m_signaled || !m_finalized || m_pending != 0) return;
    // Signaled only once the task took it: a Complete that throws turns into a Failed.
    if (m_failure)
        m_task->Failed(*m_failure);
    else
        m_task->Complete();
    m_signaled = true;
}

void CVmfsAsyncReadAggregationCtx::Finalize() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_finalized = true;
    try {
        SignalWhenDone();
    } catch (const std::exception& e) {
        logging::dsk_section.Error("VMFS aggregator failed to handle subtask completion message.", e);
        RecordFailure(e);
        try {
            SignalWhenDone();
        } catch (const std::exception& again) {
            logging::dsk_section.Error(
                "VMFS read aggregator failed to process read failure notification message.", again);
            m_signaled = true;
        }
    }
}

void CVmfsAsyncReadAggregationCtx::OnSubTaskCompleted(uint64_t id) {
    boost::shared_ptr<exc::exc_base_t> failure;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        try {
            if (id >= m_done.size())
                throw exc::runtime_exc_t(
                    FormatMessage("Identifier of VMFS read subtask exceeds number of registered "
                                  "async tasks, task id '%1', registered tasks number '%2'.",
                                  id, m_done.size()));
            if (m_done[id] == 0) --m_pending;
            m_done[id] = 1;
            SignalWhenDone();
        } catch (const std::exception& e) {
            failure = exc::ToExcBase(e);
        }
    }
    if (!failure) return;
    logging::dsk_section.Error("VMFS aggregator failed to handle subtask completion message.", *failure);
    OnSubTaskFailed(id, *failure);
}

void CVmfsAsyncReadAggregationCtx::RecordFailure(const std::exception& failure) {
    if (m_failure || m_signaled)
        logging::dsk_section.Error("VMFS read subtask failed. Read aggregator already signaled.", failure);
    else
        m_failure = exc::ToExcBase(failure);
}

void CVmfsAsyncReadAggregationCtx::OnSubTaskFailed(uint64_t id, const std::exception& failure) {
    try {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (id < m_done.size() && m_done[id] == 0) {
            m_done[id] = 1;
            --m_pending;
        }
        RecordFailure(failure);
        // The failure waits for the other pieces.
        SignalWhenDone();
    } catch (const std::exception& e) {
        logging::dsk_section.Error(
            "VMFS read aggregator failed to process read failure notification message.", e);
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        m_signaled = true;
    }
}

void CVmfsAsyncReadAggregationCtx::OnSubTaskNotStarted(uint64_t id) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (id < m_done.size() && m_done[id] == 0) {
        m_done[id] = 1;
        --m_pending;
    }
}

void CVmfsAsyncReadAggregationCtx::OnIssueFailed(const std::exception& failure) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    RecordFailure(failure);
}

CVmfsAsyncReadAggregator::CVmfsAsyncReadAggregator(const io::disk::IAsyncIoTask::ptr_t& task)
    : m_context(boost::make_shared<CVmfsAsyncReadAggregationCtx>(task)) {}

CVmfsUnalignedReadSubTask::CVmfsUnalignedReadSubTask(uint64_t head, uint64_t length, void* destination,
                                                     uint64_t tail, const context_ptr_t& context)
    : m_destination(destination),
      m_length(length),
      m_bounce(head + length + tail, 0),
      m_head(head),
      m_id(context->RegisterSubTask()),
      m_context(context) {}

void CVmfsUnalignedReadSubTask::Complete() {
    if (m_length != 0) std::memcpy(m_destination, m_bounce.data() + m_head, m_length);
    m_context->OnSubTaskCompleted(m_id);
}

}  // namespace disklib::vmfs_san::async
