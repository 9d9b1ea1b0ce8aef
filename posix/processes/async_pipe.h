#pragma once

#include <sys/types.h>

#include <boost/shared_ptr.hpp>
#include <cstddef>

namespace posix {

class CPipe;

// The non-blocking counterpart of CPipe: reads and writes never wait, and the caller waits for
// readiness with a time-out. Owns both descriptors. One thread per end at a time.
class CAsyncPipe {
public:
    // Either descriptor may be -1 ("Bad pipe files descriptors." when both are); every open end
    // is made non-blocking.
    explicit CAsyncPipe(const int fds[2]);
    // Takes over the pipe's descriptors; the pipe is left closed with -1 in both.
    static boost::shared_ptr<CAsyncPipe> FromPipe(CPipe& pipe);

    ~CAsyncPipe();
    CAsyncPipe(const CAsyncPipe&) = delete;
    CAsyncPipe& operator=(const CAsyncPipe&) = delete;

    // Bytes read; 0 at end of data; -1 when nothing is available now.
    ssize_t Read(void* buf, size_t size);
    // Bytes written (possibly fewer than asked); 0 when the pipe is full.
    size_t Write(const void* data, size_t size);

    bool WaitForRead(const long& timeoutMs);
    bool WaitForWrite(const long& timeoutMs);

    void Close();
    void CloseRead();
    void CloseWrite();

    int GetReadFd() const { return m_readFd; }
    int GetWriteFd() const { return m_writeFd; }
    bool IsClosed() const { return m_closed; }

private:
    int m_readFd = -1;
    int m_writeFd = -1;
    bool m_closed = false;
};

}  // namespace posix
