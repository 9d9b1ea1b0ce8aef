#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>

namespace posix {

// An owned anonymous pipe. Reads either block until the asked size or end of data arrives
// (interrupted calls are repeated), or, in poll mode, give up after a quiet period of timeoutMs.
// Both descriptors carry close-on-exec, so a child started by any thread inherits neither end
// unless it moves one onto a standard descriptor (dup2 clears the flag on the copy).
// One thread per end at a time; CloseBoth from another thread is seen by Write between two calls.
class CPipe {
public:
    // "Failed to create pipe." with errno; nothing stays open on failure.
    static boost::shared_ptr<CPipe> Create(bool poll, int timeoutMs);
    // Adopts two open descriptors (either may be -1): blocking, timeoutMs 1.
    static boost::shared_ptr<CPipe> FromDescriptors(int readFd, int writeFd);

    ~CPipe();
    CPipe(const CPipe&) = delete;
    CPipe& operator=(const CPipe&) = delete;

    // Fewer bytes than asked only at end of data or, in poll mode, after a quiet period. In poll
    // mode an error or invalid-descriptor event on the read end fails the read.
    size_t Read(void* buf, size_t size);
    // Writes everything unless the pipe gets closed meanwhile; 0 when closed.
    size_t Write(const void* data, size_t size);

    void AttachToStdout();
    void AttachToStderr();
    void AttachToStdin();

    // Write end first, then the read end; sets the closed flag. Close failures are ignored.
    void CloseBoth();
    void CloseWrite();
    void CloseRead();

    int GetReadFd() const { return m_readFd; }
    int GetWriteFd() const { return m_writeFd; }
    bool IsClosed() const { return m_closed; }
    bool IsPollMode() const { return m_poll; }
    int GetTimeoutMs() const { return m_timeoutMs; }

    // Hands both descriptors over to a new owner: this object keeps -1 and counts as closed.
    void ReleaseDescriptors();

private:
    CPipe(bool poll, int timeoutMs, int readFd, int writeFd);

    bool m_closed = true;
    bool m_poll = false;
    int m_timeoutMs = 0;
    int m_readFd = -1;
    int m_writeFd = -1;
};

using pipe_ptr_t = boost::shared_ptr<CPipe>;

// Closes an open descriptor (a failure of close(2) is ignored) and sets it to -1; -1 is left alone.
void CloseDescriptor(int& fd) noexcept;

}  // namespace posix
