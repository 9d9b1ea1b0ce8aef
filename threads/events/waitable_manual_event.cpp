/*
 * Keeps a flag and a pipe in step, so that a thread in poll or select can wait for the flag beside
 * other descriptors. Setting writes one byte, clearing reads it back, and the mutex makes each
 * flag change and its pipe operation one step.
 */
#include "threads/events/waitable_manual_event.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/thread/lock_guard.hpp>
#include <cerrno>

#include "core/exc/errno_exc.h"
#include "logging/log_section.h"

namespace posix {

CPosixWaitableManualEvent::CPosixWaitableManualEvent(bool initialState) : m_state(initialState) {
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) throw errno_exc_t("Failed to create pipe instance.", errno);
    m_readFd = fds[0];
    m_writeFd = fds[1];
    if (m_state) {
        const char byte = 0;
        if (write(m_writeFd, &byte, 1) != 1) {
            // The destructor doesn't run when a constructor throws, so both ends are closed here.
            // The error number is saved first because close may change errno.
            const int error = errno;
            close(m_readFd);
            close(m_writeFd);
            throw errno_exc_t("Failed to write to the event pipe", error);
        }
    }
}

CPosixWaitableManualEvent::~CPosixWaitableManualEvent() {
    if (m_readFd != -1) close(m_readFd);
    m_readFd = -1;
    if (m_writeFd != -1) close(m_writeFd);
    m_writeFd = -1;
}

void CPosixWaitableManualEvent::Set(bool state) {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    // Two Set(true) calls without this test would leave two bytes, and one Set(false) would then
    // leave the pipe readable.
    if (state == m_state) return;
    if (state) {
        const char byte = 0;
        if (write(m_writeFd, &byte, 1) == -1)
            logging::default_section.Error("Failed to write to the event pipe");
    } else {
        // Non-blocking: after a failed write the pipe is empty and this read returns at once.
        char byte = 0;
        [[maybe_unused]] const ssize_t n = read(m_readFd, &byte, 1);
    }
    m_state = state;
}

bool CPosixWaitableManualEvent::IsSet() {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    return m_state;
}

void CPosixWaitableManualEvent::AppendPollFds(std::vector<int>& fds) {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    // The event still owns the descriptor: callers may poll it while the event lives, but must not
    // read from it or close it.
    fds.push_back(m_readFd);
}

}  // namespace posix
