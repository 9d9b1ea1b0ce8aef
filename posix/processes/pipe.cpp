#include "posix/processes/pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/exc/errno_exc.h"
#include "core/exc/runtime_exc.h"

namespace posix {
namespace {

void Attach(int fd, int target, const char* failure) {
    if (::dup2(fd, target) == -1) throw errno_exc_t(failure, errno);
}

}  // namespace

void CloseDescriptor(int& fd) noexcept {
    if (fd < 0) return;
    ::close(fd);
    fd = -1;
}

CPipe::CPipe(bool poll, int timeoutMs, int readFd, int writeFd)
    : m_closed(false), m_poll(poll), m_timeoutMs(timeoutMs), m_readFd(readFd), m_writeFd(writeFd) {}

boost::shared_ptr<CPipe> CPipe::Create(bool poll, int timeoutMs) {
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) == -1) throw errno_exc_t("Failed to create pipe.", errno);
    try {
        return boost::shared_ptr<CPipe>(new CPipe(poll, timeoutMs, fds[0], fds[1]));
    } catch (...) {
        ::close(fds[1]);
        ::close(fds[0]);
        throw;
    }
}

boost::shared_ptr<CPipe> CPipe::FromDescriptors(int readFd, int writeFd) {
    return boost::shared_ptr<CPipe>(new CPipe(false, 1, readFd, writeFd));
}

CPipe::~CPipe() {
    CloseBoth();
}

size_t CPipe::Read(void* buf, size_t size) {
    if (m_readFd == -1) throw exc::runtime_exc_t("Cannot read from pipe: read end is closed");
    if (size == 0) return 0;
    auto* bytes = static_cast<char*>(buf);
    size_t total = 0;
    while (total < size) {
        if (m_poll) {
            pollfd pfd{m_readFd, POLLIN, 0};
            const int ready = ::poll(&pfd, 1, m_timeoutMs);
            if (ready == -1) {
                if (errno == EINTR) continue;  // a signal is no reason to give up the wait
                throw errno_exc_t("Failed to poll pipe", errno);
            }
            if (ready == 0) return total;
            if ((pfd.revents & (POLLIN | POLLHUP)) == 0) {
                throw exc::runtime_exc_t("Error occurred in pipe: [%1]",
                                         std::string((pfd.revents & POLLNVAL) ? "POLLNVAL" : "POLLERR"));
            }
        }
        const ssize_t got = ::read(m_readFd, bytes + total, size - total);
        if (got == 0) return total;
        if (got < 0) {
            if (errno == EINTR) continue;
            throw errno_exc_t("Failed to read data from pipe.", errno);
        }
        total += static_cast<size_t>(got);
    }
    return total;
}

size_t CPipe::Write(const void* data, size_t size) {
    if (m_writeFd == -1) throw exc::runtime_exc_t("Cannot write to pipe: write end is closed");
    if (size == 0 || m_closed) return 0;
    const auto* bytes = static_cast<const char*>(data);
    size_t total = 0;
    while (total < size && !m_closed) {
        const ssize_t put = ::write(m_writeFd, bytes + total, size - total);
        if (put < 0) {
            if (errno == EINTR) continue;
            throw errno_exc_t("Failed to write data into pipe.", errno);
        }
        total += static_cast<size_t>(put);
    }
    return total;
}

void CPipe::AttachToStdout() {
    Attach(m_writeFd, STDOUT_FILENO, "Failed to attach pipe to std out.");
}
void CPipe::AttachToStderr() {
    Attach(m_writeFd, STDERR_FILENO, "Failed to attach pipe to std err.");
}
void CPipe::AttachToStdin() {
    Attach(m_readFd, STDIN_FILENO, "Failed to attach pipe to std in.");
}

void CPipe::CloseBoth() {
    CloseDescriptor(m_writeFd);
    CloseDescriptor(m_readFd);
    m_closed = true;
}

void CPipe::CloseWrite() {
    CloseDescriptor(m_writeFd);
}
void CPipe::CloseRead() {
    CloseDescriptor(m_readFd);
}

void CPipe::ReleaseDescriptors() {
    m_readFd = -1;
    m_writeFd = -1;
    m_closed = true;
}

}  // namespace posix
