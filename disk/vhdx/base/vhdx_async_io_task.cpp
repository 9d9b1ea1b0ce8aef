/*
 * Gathers the pieces of one asynchronous disk read into a single answer to the parent task. Each
 * piece gets a key from AddSubTask, an adaptor carries that key to the file read, and its
 * completion or failure comes back to the request. The request completes once AllSubTasksAdded was
 * called and no key is pending. State changes under the mutex, while the parent is told after the
 * mutex is released.
 */
#include "disk/vhdx/base/vhdx_async_io_task.h"

#include <mutex>
#include <utility>

#include "core/exc/runtime_exc.h"
#include "logging/log_section.h"

namespace disklib::vhdx::base {

CVhdxDiskAsyncIoTask::CVhdxDiskAsyncIoTask(uint64_t offset, uint64_t length, void* buffer,
                                           boost::shared_ptr<io::disk::IAsyncIoTask> parent)
    : m_parent(std::move(parent)), m_offset(offset), m_length(length), m_buffer(buffer) {}

CVhdxDiskAsyncIoTask::~CVhdxDiskAsyncIoTask() {
    // The last reference: nobody else can reach the request, so the parent is told without the mutex.
    try {
        // A piece's failure held for a dispatch that never ended.
        if (!m_held.TellIfHeld(*m_parent) && !m_finished) {
            m_finished = true;
            m_parent->Failed(exc::runtime_exc_t(
                "CVhdxDiskAsyncIoTask (offset: %1, length: %2) finalized unexpectedly", m_offset, m_length));
        }
    } catch (const std::exception& e) {
        logging::dsk_section.Error(e.what());
    }
}

// Keys come from a counter, so two pieces with equal ranges stay distinct. Register a piece before
// AllSubTasksAdded, or the request may be claimed without it.
uint64_t CVhdxDiskAsyncIoTask::AddSubTask(uint64_t, uint32_t) {
    std::lock_guard<synch::stack_mutex_t> lock(m_mutex);
    const uint64_t key = m_nextKey++;
    m_pending.insert(key);
    return key;
}

void CVhdxDiskAsyncIoTask::CompleteSubTask(uint64_t key) {
    bool done = false;
    {
        std::lock_guard<synch::stack_mutex_t> lock(m_mutex);
        m_pending.erase(key);
        // Claiming under the mutex lets just one thread see true, even when the last pieces
        // complete together.
        done = ClaimIfDone();
    }
    if (done) m_parent->Complete();
}

void CVhdxDiskAsyncIoTask::AllSubTasksAdded() {
    bool done = false;
    boost::shared_ptr<exc::exc_base_t> failure;
    {
        std::lock_guard<synch::stack_mutex_t> lock(m_mutex);
        m_allAdded = true;
        failure = m_held.Take();
        if (failure)
            m_told = true;
        else
            done = ClaimIfDone();
    }
    disklib::async::TellAtDispatchEnd(*m_parent, failure, done);
}

void CVhdxDiskAsyncIoTask::Failed(const std::exception& e) {
    {
        std::lock_guard<synch::stack_mutex_t> lock(m_mutex);
        if (m_finished) return;
        m_finished = true;
        // The disk still dispatches the read, under its lock: the parent hears of the failure when the
        // dispatch ends (AllSubTasksAdded), or from the dispatch's throw alone.
        if (!m_allAdded && m_held.Hold(e)) return;
        m_told = true;
    }
    m_parent->Failed(e);
}

// Returns true if the parent has not been told yet, so the caller can still report. A held failure
// is dropped, and later completions or failures find the request finished.
bool CVhdxDiskAsyncIoTask::Abandon() {
    std::lock_guard<synch::stack_mutex_t> lock(m_mutex);
    m_finished = true;
    m_held.Drop();
    return !m_told;
}

// The caller must hold m_mutex.
bool CVhdxDiskAsyncIoTask::ClaimIfDone() {
    if (m_finished || !m_allAdded || !m_pending.empty()) return false;
    m_finished = true;
    m_told = true;
    return true;
}

CVhdxDiskCompositeAsyncIoTask::CVhdxDiskCompositeAsyncIoTask(async_request_ptr_t inner)
    : m_inner(std::move(inner)) {}

CVhdxDiskAsyncIoTaskAdaptor::CVhdxDiskAsyncIoTaskAdaptor(async_request_ptr_t request, uint64_t key,
                                                         uint64_t offset, uint64_t length, void* buffer)
    : m_request(std::move(request)), m_key(key), m_offset(offset), m_length(length), m_buffer(buffer) {}

// A piece released without an answer counts as failed. The catch keeps such an exception from
// leaving the destructor, which would terminate the process.
CVhdxDiskAsyncIoTaskAdaptor::~CVhdxDiskAsyncIoTaskAdaptor() {
    if (m_done) return;
    try {
        m_request->Failed(
            exc::runtime_exc_t("IVhdxDiskAsyncIoTaskAdaptor (offset: %1, length: %2) finalized unexpectedly",
                               m_offset, m_length));
    } catch (const std::exception& e) {
        logging::dsk_section.Error(e.what());
    }
}

void CVhdxDiskAsyncIoTaskAdaptor::Complete(uint64_t bytesTransferred) {
    if (bytesTransferred != m_length) {
        m_request->Failed(exc::runtime_exc_t(
            "IVhdxDiskAsyncIoTaskAdaptor(offset: % 1, length : % 2) insufficient data", m_offset, m_length));
        return;
    }
    if (m_done) return;
    m_done = true;
    m_request->CompleteSubTask(m_key);
}

void CVhdxDiskAsyncIoTaskAdaptor::Failed(const std::exception& e) {
    if (m_done) return;
    m_done = true;
    m_request->Failed(e);
}

}  // namespace disklib::vhdx::base
