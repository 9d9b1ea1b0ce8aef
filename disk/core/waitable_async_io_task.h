#pragma once

#include <boost/shared_ptr.hpp>
#include <exception>
#include <mutex>

#include "core/exc/exc_base.h"
#include "io/devices/disk_async_io_task.h"
#include "threads/events/manual_reset_event.h"
#include "threads/synch/stack_lock.h"

namespace io::disk {

// A completion task a caller can wait on: hand it to ReadAsync, then Wait. The failure reported
// through Failed comes out of Wait with the type it was reported with.
//
// Completed or failed from any thread while another waits: the lock guards the stored failure and
// the setting of the event, and Wait reads the failure under the same lock once the event is set.
class CWaitableAsyncIoTask : public IAsyncIoTask {
public:
    using ptr_t = boost::shared_ptr<CWaitableAsyncIoTask>;

    static ptr_t Create();

    void Complete() override;
    // Keeps a copy of e (the last of several); a later Complete leaves it in place.
    void Failed(const std::exception& e) override;
    // Returns once the task is done, or throws the stored failure. It waits for as long as that
    // takes: the event's longest wait running out is no success.
    void Wait();
    bool IsDone() const;

private:
    mutable synch::stack_recursive_mutex_t m_lock{"waitable I/O task"};
    posix::posix_manual_reset_event_t m_done;
    boost::shared_ptr<exc::exc_base_t> m_failure;  // guarded by m_lock
};

}  // namespace io::disk
