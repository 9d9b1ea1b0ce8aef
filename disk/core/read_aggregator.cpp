#include "disk/core/read_aggregator.h"

#include <boost/make_shared.hpp>

#include "core/exc/exception_info.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "logging/log_section.h"

namespace disklib::async {

void CReadAggregationCtx::SAsyncTaskWrapper::Complete(uint64_t total) const {
    if (!ioTask && !diskTask)
        throw exc::runtime_exc_t(
            "CReadAggregationCtx::SAsyncTaskWrapper::Complete: neither of async callbacks are initialized");
    if (ioTask) ioTask->Complete(total);
    if (diskTask) diskTask->Complete();
}

void CReadAggregationCtx::SAsyncTaskWrapper::Failed(const std::exception& failure) const {
    if (!ioTask && !diskTask)
        throw exc::runtime_exc_t(
            "CReadAggregationCtx::SAsyncTaskWrapper::Failed: neither of async callbacks are initialized");
    if (ioTask) ioTask->Failed(failure);
    if (diskTask) diskTask->Failed(failure);
}

CReadAggregationCtx::CReadAggregationCtx(SAsyncTaskWrapper parent) : m_parent(std::move(parent)) {}

CReadAggregationCtx::~CReadAggregationCtx() {
    if (m_signalled) return;
    // The last owner is gone (no lock needed): the issuer forgot Finalize or gave up half-way, and
    // the parent would otherwise never be told.
    try {
        const exc::runtime_exc_t failure(
            FormatMessage("Read aggregation context was destroyed without finalization, tasks size: %1, all "
                          "tasks queued: %2",
                          m_states.size(), m_allQueued ? "true" : "false"));
        logging::dsk_section.Error(failure);
        m_parent.Failed(failure);
        m_signalled = true;
    } catch (const std::exception& e) {
        logging::dsk_section.Error("At ~CReadAggregationCtx()", e);
    }
}

bool CReadAggregationCtx::AllReported() const {
    return m_unreported == 0;
}

void CReadAggregationCtx::MarkReported(uint64_t index) {
    if (m_states[index] == 0) --m_unreported;
    m_states[index] = 1;
}

uint64_t CReadAggregationCtx::Register() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_states.push_back(0);
    ++m_unreported;
    return m_states.size() - 1;
}

void CReadAggregationCtx::OnSubTaskComplete(uint64_t index, uint64_t bytes) {
    boost::shared_ptr<exc::exc_base_t> failure;
    try {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (index >= m_states.size())
            throw exc::runtime_exc_t(
                FormatMessage("Identifier of read subtask exceeds number of registered async "
                              "tasks, task id '%1', registered tasks number '%2'.",
                              index, m_states.size()));
        m_total += bytes;
        MarkReported(index);
        if (!m_signalled && m_allQueued && AllReported()) {
            m_parent.Complete(m_total);
            m_signalled = true;
        }
    } catch (const std::exception& e) {
        failure = exc::ToExcBase(e);
    }
    if (!failure) return;
    logging::dsk_section.Error("Aggregator failed to handle subtask completion message.", *failure);
    OnSubTaskFailed(index, *failure);
}

void CReadAggregationCtx::OnSubTaskFailed(uint64_t index, const std::exception& failure) {
    try {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (index < m_states.size()) MarkReported(index);
        if (!m_signalled) {
            m_parent.Failed(failure);
            m_signalled = true;
        } else {
            logging::dsk_section.Error("Read subtask failed. Read aggregator already signaled.", failure);
        }
    } catch (const std::exception& e) {
        logging::dsk_section.Error("Read aggregator failed to process read failure notification message.", e);
    }
}

void CReadAggregationCtx::Finalize() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_allQueued = true;
    if (!m_signalled && AllReported()) {
        m_parent.Complete(m_total);
        m_signalled = true;
    }
}

void CReadSubTask::Complete() {
    m_context->OnSubTaskComplete(m_index, 0);
}

void CReadSubTask::Failed(const std::exception& e) {
    m_context->OnSubTaskFailed(m_index, e);
}

void CReadSubCallback::Complete(uint64_t bytesTransferred) {
    m_context->OnSubTaskComplete(m_index, bytesTransferred);
}

void CReadSubCallback::Failed(const std::exception& e) {
    m_context->OnSubTaskFailed(m_index, e);
}

CReadAggregator::CReadAggregator(const boost::shared_ptr<io::disk::IAsyncIoTask>& parent)
    : m_context(boost::make_shared<CReadAggregationCtx>(CReadAggregationCtx::SAsyncTaskWrapper{parent, {}})) {
}

CReadAggregator::CReadAggregator(const boost::shared_ptr<io::io_async_task_t>& parent)
    : m_context(boost::make_shared<CReadAggregationCtx>(CReadAggregationCtx::SAsyncTaskWrapper{{}, parent})) {
}

boost::shared_ptr<io::disk::IAsyncIoTask> CReadAggregator::CreateSubTask() {
    return boost::make_shared<CReadSubTask>(m_context, m_context->Register());
}

boost::shared_ptr<io::io_async_task_t> CReadAggregator::CreateSubCallback() {
    return boost::make_shared<CReadSubCallback>(m_context, m_context->Register());
}

void CReadAggregator::Finalize() {
    m_context->Finalize();
}

}  // namespace disklib::async
