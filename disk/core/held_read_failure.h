#pragma once

#include <boost/shared_ptr.hpp>
#include <exception>

#include "core/exc/exc_base.h"
#include "io/devices/disk_async_io_task.h"

namespace disklib::async {

// The failure of a piece of an asynchronous read that came while the disk still dispatched the read,
// under its lock (a file object that failed the piece at once, on the dispatching thread): held until
// the dispatch ends, so that the caller's task is told without that lock, or dropped when the dispatch
// throws, whose throw is then the read's one outcome. Guarded by the record that holds it.
class held_read_failure_t {
public:
    // Keeps a copy of the failure; false when none could be made, and the caller tells it at once.
    bool Hold(const std::exception& e) noexcept;
    explicit operator bool() const noexcept { return static_cast<bool>(m_failure); }
    // At the end of the dispatch: the failure held, to be told without the record's lock.
    boost::shared_ptr<exc::exc_base_t> Take() noexcept { return std::move(m_failure); }
    void Drop() noexcept { m_failure.reset(); }
    // For a record dropped with a failure held (its dispatch never ended): tells the task of it, and
    // logs what the task throws. False when nothing was held.
    bool TellIfHeld(io::disk::IAsyncIoTask& task) noexcept;

private:
    boost::shared_ptr<exc::exc_base_t> m_failure;
};

// The telling at the end of a read's dispatch, made without the record's lock: the failure held, else
// success when the read is done.
void TellAtDispatchEnd(io::disk::IAsyncIoTask& parent, const boost::shared_ptr<exc::exc_base_t>& failure,
                       bool done);

}  // namespace disklib::async
