#include "posix/processes/pipe_close_signal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/exc/errno_exc.h"
#include "core/exc/runtime_exc.h"
#include "logging/log_section.h"

namespace posix {

namespace {
void CloseEnd(int fd, const char* warning) noexcept {
    if (fd != -1 && ::close(fd) != 0) {
        const int error = errno;
        logging::default_section.WarningFmt(warning, GetErrnoText(error), error);
    }
}
}  // namespace

CPipeCloseSignal::CPipeCloseSignal() {
    int fds[2];
    // Non-blocking: the one byte written by Signal must never hold up the thread that closes.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw exc::runtime_exc_t("Failed to initialize Pipe Close Signal: %1", GetErrnoText(errno));
    m_readFd = fds[0];
    m_writeFd = fds[1];
}

CPipeCloseSignal::~CPipeCloseSignal() {
    CloseEnd(m_readFd, "Failed to close pipe close signal stream (read end): %1 (%2)");
    CloseEnd(m_writeFd, "Failed to close pipe close signal stream (write end): %1 (%2)");
}

void CPipeCloseSignal::Signal() {
    {
        const std::lock_guard<synch::stack_mutex_t> lock(m_mutex);
        if (m_signalled) return;  // one byte keeps the read end readable; more would only fill the pipe
        m_signalled = true;
    }
    const char zero = 0;
    [[maybe_unused]] const ssize_t ignored = ::write(m_writeFd, &zero, 1);
}

bool CPipeCloseSignal::IsSignalled() const {
    const std::lock_guard<synch::stack_mutex_t> lock(m_mutex);
    return m_signalled;
}

}  // namespace posix
