/*
 * Keeps one failure of a read until it can be told, and tells the read's task its outcome.
 */
#include "disk/core/held_read_failure.h"

#include "core/exc/exception_info.h"
#include "logging/log_section.h"

namespace disklib::async {

// Copying can itself throw; false then leaves nothing newly stored.
bool held_read_failure_t::Hold(const std::exception& e) noexcept {
    try {
        m_failure = exc::ToExcBase(e);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool held_read_failure_t::TellIfHeld(io::disk::IAsyncIoTask& task) noexcept {
    if (!m_failure) return false;
    try {
        task.Failed(*m_failure);
    } catch (const std::exception& e) {
        logging::dsk_section.Error(e);
    }
    // Dropped even when the task threw, so a second call finds nothing and returns false.
    m_failure.reset();
    return true;
}

// A failure wins over done; with neither, the task is told nothing here.
void TellAtDispatchEnd(io::disk::IAsyncIoTask& parent, const boost::shared_ptr<exc::exc_base_t>& failure,
                       bool done) {
    if (failure)
        parent.Failed(*failure);
    else if (done)
        parent.Complete();
}

}  // namespace disklib::async
