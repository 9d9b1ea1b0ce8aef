#include "posix/processes/async_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <string>

#include "core/exc/errno_exc.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "posix/processes/pipe.h"
#include "posix/processes/poll_functions.h"

namespace posix {
namespace {

const std::string kClassName = "CAsyncPipe";

void MakeNonBlocking(int fd) {
    if (fd == -1) return;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

CAsyncPipe::CAsyncPipe(const int fds[2]) : m_readFd(fds[0]), m_writeFd(fds[1]) {
    if (m_readFd == -1 && m_writeFd == -1) throw exc::runtime_exc_t("Bad pipe files descriptors.");
    MakeNonBlocking(m_readFd);
    MakeNonBlocking(m_writeFd);
}

boost::shared_ptr<CAsyncPipe> CAsyncPipe::FromPipe(CPipe& pipe) {
    const int fds[2] = {pipe.GetReadFd(), pipe.GetWriteFd()};
    auto result = boost::shared_ptr<CAsyncPipe>(new CAsyncPipe(fds));
    pipe.ReleaseDescriptors();
    return result;
}

CAsyncPipe::~CAsyncPipe() {
    CloseDescriptor(m_writeFd);
    CloseDescriptor(m_readFd);
}

ssize_t CAsyncPipe::Read(void* buf, size_t size) {
    try {
        if (m_closed) throw exc::runtime_exc_t("Pipe was closed.");
        for (;;) {
            const ssize_t got = ::read(m_readFd, buf, size);
            if (got >= 0) return got;
            if (errno == EAGAIN) return -1;
            if (errno != EINTR) throw errno_exc_t("Failed to read data from pipe.", errno);
        }
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("%1: Unable to read data from async pipe.", kClassName, e);
    }
}

size_t CAsyncPipe::Write(const void* data, size_t size) {
    try {
        if (m_closed) throw exc::runtime_exc_t("Pipe was closed.");
        const ssize_t put = ::write(m_writeFd, data, size);
        if (put >= 0) return static_cast<size_t>(put);
        if (errno == EINTR || errno == EAGAIN) return 0;
        throw errno_exc_t("Failed to write data into pipe.", errno);
    } catch (const std::exception& e) {
        exc::RethrowWithMessage("%1: Unable to write data to async pipe.", kClassName, e);
    }
}

bool CAsyncPipe::WaitForRead(const long& timeoutMs) {
    try {
        pollfd pfd{};
        const bool ready = PollForRead(&ThrowErrnoExc, m_readFd, timeoutMs, pfd);
        CheckPollErrors(pfd);
        return ready;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Unable to wait data for read (timeout: %2 ms).", kClassName, timeoutMs, e);
    }
}

bool CAsyncPipe::WaitForWrite(const long& timeoutMs) {
    try {
        pollfd pfd{};
        const bool ready = PollForWrite(&ThrowErrnoExc, m_writeFd, timeoutMs, pfd);
        CheckPollErrors(pfd);
        return ready;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("%1: Unable to wait data for write (timeout: %2 ms).", kClassName, timeoutMs,
                              e);
    }
}

void CAsyncPipe::Close() {
    CloseDescriptor(m_writeFd);
    CloseDescriptor(m_readFd);
    m_closed = true;
}

void CAsyncPipe::CloseRead() {
    CloseDescriptor(m_readFd);
}
void CAsyncPipe::CloseWrite() {
    CloseDescriptor(m_writeFd);
}

}  // namespace posix
