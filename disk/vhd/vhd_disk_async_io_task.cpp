/*
 * Folds the file reads behind one disk read into a single report to the caller's task. Each
 * adaptor takes a key from the record when built and gives it back on a full transfer, or reports
 * a failure. The dispatching thread closes the record with Seal, or with Silence when it reports
 * the failure itself. The outcome is settled under the mutex, and the caller's task is called
 * after its release.
 */
#include "disk/vhd/vhd_disk_async_io_task.h"

#include "core/exc/runtime_exc.h"
#include "logging/log_section.h"

namespace disklib::vhd {

CVhdDiskAsyncIoTask::CVhdDiskAsyncIoTask(uint64_t offset, uint64_t length, void* buffer,
                                         boost::shared_ptr<io::disk::IAsyncIoTask> parent)
    : m_parent(std::move(parent)), m_offset(offset), m_length(length), m_buffer(buffer) {}

// Adaptors share ownership of the record, so with none left to report, the fields are read here
// without the mutex.
CVhdDiskAsyncIoTask::~CVhdDiskAsyncIoTask() {
    // A sub-read's failure held for a dispatch that never ended.
    if (m_held.TellIfHeld(*m_parent) || m_finished) return;
    // An exception leaving a destructor would end the process, so it is logged instead.
    try {
        const exc::runtime_exc_t e("CVhdDiskAsyncIoTask (offset: %1, length: %2) finalized unexpectedly",
                                   m_offset, m_length);
        m_parent->Failed(e);
    } catch (const std::exception& e) {
        logging::dsk_section.Error(e);
    }
}

uint64_t CVhdDiskAsyncIoTask::RegisterSubTask() {
    std::lock_guard<synch::stack_mutex_t> lock(m_mutex);
    const uint64_t key = m_nextKey++;
    m_pending.insert(key);
    return key;
}

void CVhdDiskAsyncIoTask::Complete(uint64_t key, uint64_t) {
    bool done = false;
    {
        std::lock_guard<synch::stack_mutex_t> lock(m_mutex);
        // After a failure this only tidies the set: ClaimIfDone refuses once m_finished is set.
        m_pending.erase(key);
        done = ClaimIfDone();
    }
    if (done) m_parent->Complete();
}

void CVhdDiskAsyncIoTask::Failed(const std::exception& e) {
    {
        std::lock_guard<synch::stack_mutex_t> lock(m_mutex);
        if (m_finished) return;
        // Set even when the failure is only held, so a later failure or completion can't replace
        // the first.
        m_finished = true;
        // The disk still dispatches the read, under its lock: the caller's task hears of the failure
        // when the dispatch ends (Seal), or from the dispatch's throw alone.
        if (!m_sealed && m_held.Hold(e)) return;
        m_told = true;
    }
    m_parent->Failed(e);
}

void CVhdDiskAsyncIoTask::Seal() {
    bool done = false;
    boost::shared_ptr<exc::exc_base_t> failure;
    {
        std::lock_guard<synch::stack_mutex_t> lock(m_mutex);
        m_sealed = true;
        failure = m_held.Take();
        if (failure)
            m_told = true;
        else
            done = ClaimIfDone();
    }
    disklib::async::TellAtDispatchEnd(*m_parent, failure, done);
}

bool CVhdDiskAsyncIoTask::Silence() {
    std::lock_guard<synch::stack_mutex_t> lock(m_mutex);
    m_finished = true;
    m_held.Drop();
    // Before Seal no success can be claimed, so m_told then means a failure that was not held.
    return !m_told;
}

bool CVhdDiskAsyncIoTask::ClaimIfDone() {
    // With keys 0 and 1 pending, Seal claims nothing, Complete(0) leaves {1}, and Complete(1)
    // empties the set and claims.
    if (m_finished || !m_sealed || !m_pending.empty()) return false;
    m_finished = true;
    m_told = true;
    return true;
}

// m_key is initialized from m_task, so m_task must stay declared before it.
CVhdDiskAsyncIoTaskAdaptor::CVhdDiskAsyncIoTaskAdaptor(uint64_t offset, uint64_t length, void* buffer,
                                                       vhd_async_task_ptr_t task)
    : m_task(std::move(task)),
      m_key(m_task->RegisterSubTask()),
      m_offset(offset),
      m_length(length),
      m_buffer(buffer) {}

CVhdDiskAsyncIoTaskAdaptor::~CVhdDiskAsyncIoTaskAdaptor() {
    if (m_done) return;
    try {
        const exc::runtime_exc_t e(
            "CVhdDiskAsyncIoTaskAdaptor (offset: %1, length: %2) finalized unexpectedly", m_offset, m_length);
        m_task->Failed(e);
    } catch (const std::exception& e) {
        logging::dsk_section.Error(e);
    }
}

void CVhdDiskAsyncIoTaskAdaptor::Complete(uint64_t bytesTransferred) {
    if (bytesTransferred != m_length) {
        const exc::runtime_exc_t e("CVhdDiskAsyncIoTaskAdaptor(offset: %1, length : %2) insufficient data",
                                   m_offset, m_length);
        m_task->Failed(e);
        return;
    }
    if (m_done) return;
    // Set before the report, so the destructor adds no failure of its own.
    m_done = true;
    m_task->Complete(m_key, bytesTransferred);
}

void CVhdDiskAsyncIoTaskAdaptor::Failed(const std::exception& e) {
    if (m_done) return;
    m_done = true;
    // The key stays pending, which is harmless: a failed record never claims success.
    m_task->Failed(e);
}

}  // namespace disklib::vhd
