#include "disk/core/waitable_async_io_task.h"

#include <boost/make_shared.hpp>

#include "core/exc/exception_info.h"
#include "threads/synch/held_locks.h"

namespace io::disk {

CWaitableAsyncIoTask::ptr_t CWaitableAsyncIoTask::Create() {
    return boost::make_shared<CWaitableAsyncIoTask>();
}

void CWaitableAsyncIoTask::Complete() {
    std::lock_guard<synch::stack_recursive_mutex_t> lock(m_lock);
    m_done.Set();
}

void CWaitableAsyncIoTask::Failed(const std::exception& e) {
    boost::shared_ptr<exc::exc_base_t> failure = exc::ToExcBase(e);
    std::lock_guard<synch::stack_recursive_mutex_t> lock(m_lock);
    m_failure = std::move(failure);
    m_done.Set();
}

void CWaitableAsyncIoTask::Wait() {
    // Checked also when the task is done by now: whether it is depends on another thread's timing.
    synch::CheckNoLockHeld("an asynchronous read or write");
    // Each round is the event's longest wait; a request that takes longer is still waited for.
    while (!m_done.Wait(-1)) {
    }
    boost::shared_ptr<exc::exc_base_t> failure;
    {
        std::lock_guard<synch::stack_recursive_mutex_t> lock(m_lock);
        failure = m_failure;
    }
    if (failure) failure->Throw();
}

bool CWaitableAsyncIoTask::IsDone() const {
    return m_done.IsSet();
}

}  // namespace io::disk
