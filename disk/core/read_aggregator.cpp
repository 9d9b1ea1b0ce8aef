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
    std::lock_guard<synch::stack_recursive_mutex_t> lock(m_lock);
    m_states.push_back(0);
    ++m_unreported;
    return m_states.size() - 1;
}

bool CReadAggregationCtx::Claim(bool ready) {
    if (m_signalled || !ready) return false;
    m_signalled = true;
    return true;
}

void CReadAggregationCtx::Unclaim() {
    std::lock_guard<synch::stack_recursive_mutex_t> lock(m_lock);
    m_signalled = false;
}

void CReadAggregationCtx::TellFailed(const std::exception& failure) {
    try {
        m_parent.Failed(failure);
    } catch (const std::exception& e) {
        Unclaim();
        logging::dsk_section.Error("Read aggregator failed to process read failure notification message.", e);
    }
}

void CReadAggregationCtx::OnSubTaskComplete(uint64_t index, uint64_t bytes) {
    boost::shared_ptr<exc::exc_base_t> failure;
    bool tell = false;
    uint64_t total = 0;
    try {
        std::lock_guard<synch::stack_recursive_mutex_t> lock(m_lock);
        if (index >= m_states.size())
            throw exc::runtime_exc_t(
                FormatMessage("Identifier of read subtask exceeds number of registered async "
                              "tasks, task id '%1', registered tasks number '%2'.",
                              index, m_states.size()));
        m_total += bytes;
        MarkReported(index);
        tell = Claim(m_allQueued && AllReported());
        total = m_total;
    } catch (const std::exception& e) {
        failure = exc::ToExcBase(e);
    }
    if (tell) {
        try {
            m_parent.Complete(total);
        } catch (const std::exception& e) {
            // Not told after all: the failure below is.
            Unclaim();
            failure = exc::ToExcBase(e);
        }
    }
    if (!failure) return;
    logging::dsk_section.Error("Aggregator failed to handle subtask completion message.", *failure);
    OnSubTaskFailed(index, *failure);
}

void CReadAggregationCtx::OnSubTaskFailed(uint64_t index, const std::exception& failure) {
    bool tell = false;
    try {
        std::lock_guard<synch::stack_recursive_mutex_t> lock(m_lock);
        if (index < m_states.size()) MarkReported(index);
        tell = Claim(true);
        if (!tell)
            logging::dsk_section.Error("Read subtask failed. Read aggregator already signaled.", failure);
    } catch (const std::exception& e) {
        logging::dsk_section.Error("Read aggregator failed to process read failure notification message.", e);
    }
    if (tell) TellFailed(failure);
}

void CReadAggregationCtx::Finalize() {
    bool tell = false;
    uint64_t total = 0;
    {
        std::lock_guard<synch::stack_recursive_mutex_t> lock(m_lock);
        m_allQueued = true;
        tell = Claim(AllReported());
        total = m_total;
    }
    if (!tell) return;
    try {
        m_parent.Complete(total);
    } catch (...) {
        Unclaim();
        throw;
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
