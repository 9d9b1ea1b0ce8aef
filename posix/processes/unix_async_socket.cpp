#include "posix/processes/unix_async_socket.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cerrno>
#include <climits>

#include "core/exc/errno_exc.h"
#include "core/exc/runtime_exc.h"

namespace posix::io {

CUnixAsyncSocket::CUnixAsyncSocket(std::unique_ptr<CUnixSocketStream> stream) : m_stream(std::move(stream)) {}

boost::shared_ptr<CUnixAsyncSocket> CUnixAsyncSocket::Connect(const std::string& path) {
    auto stream = std::make_unique<CUnixSocketStream>(path);
    stream->Connect();
    return boost::make_shared<CUnixAsyncSocket>(std::move(stream));
}

boost::shared_ptr<CUnixAsyncSocket> CUnixAsyncSocket::CreateServer(const std::string& path) {
    // Only a stale socket file gives way; whatever else lies at the path makes the bind refuse.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
    auto stream = std::make_unique<CUnixSocketStream>(path);
    stream->Bind();
    stream->SetRemoveSocketFile(false);
    return boost::make_shared<CUnixAsyncSocket>(std::move(stream));
}

void CUnixAsyncSocket::Listen(int backlog) {
    m_stream->Listen(backlog);
}

boost::shared_ptr<CUnixAsyncSocket> CUnixAsyncSocket::Accept() {
    return boost::make_shared<CUnixAsyncSocket>(m_stream->Accept(CUnixSocketStream::kNoLimitMs));
}

void CUnixAsyncSocket::WaitForRead() {
    if (m_stream->WaitForRead() == CUnixSocketStream::kClosed)
        throw exc::runtime_exc_t(
            "Failed to wait for socket to be ready for reading: connection has been closed");
}

void CUnixAsyncSocket::WaitForWrite() {
    if (m_stream->WaitForWrite() == CUnixSocketStream::kClosed)
        throw exc::runtime_exc_t(
            "Failed to wait for socket to be ready for writing: connection has been closed");
}

void CUnixAsyncSocket::SetTimeLimit(std::chrono::seconds limit) {
    m_timeLimitSec =
        static_cast<int>(std::clamp<std::chrono::seconds::rep>(limit.count(), 0, INT_MAX / 1000));
}

size_t CUnixAsyncSocket::Read(void* buf, size_t size) {
    const size_t n = m_stream->Read(buf, size, m_timeLimitSec);
    if (n != 0 || size == 0) return n;
    throw exc::runtime_exc_t("Failed to read data from unix-socket: connection has been closed");
}

size_t CUnixAsyncSocket::Write(const void* data, size_t size) {
    const size_t n = m_stream->Write(data, size, m_timeLimitSec);
    if (n != 0 || size == 0) return n;
    if (m_stream->IsClosed())
        throw exc::runtime_exc_t("Failed to write data to unix-socket: connection has been closed");
    throw errno_exc_t("Failed to write data to unix-socket", EPIPE);  // the peer went away
}

void CUnixAsyncSocket::Close() {
    m_stream->Close();
}

}  // namespace posix::io
