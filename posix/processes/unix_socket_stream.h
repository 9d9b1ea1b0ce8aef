#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>

#include "posix/processes/pipe_close_signal.h"
#include "threads/synch/stack_lock.h"

namespace posix {

// One end of a stream connection over a Unix-domain socket bound to a file path: a listener, a client
// it accepted, or a client that connected. Reads and writes move whole buffers with a time-out and
// return 0 when the peer or this stream closed; the caller decides what that means.
//
// Threads: one reader and one writer may work at once (both take m_lock shared); bind, listen,
// accept, connect and close take it exclusively. Close first sets the close signal, which every wait
// polls, so a blocked reader, writer, acceptor or connector lets go of the lock at once; Close may
// therefore come from any thread. m_fd is atomic so that GetFd needs no lock.
//
// The socket file is removed by the cleaner that the listener and every stream it accepted share,
// when the last of them goes and removal was not switched off.
class CUnixSocketStream {
public:
    class CCleaner {
    public:
        CCleaner(const std::string& path, bool removeFile) : m_path(path), m_removeFile(removeFile) {}
        // Unlinks the file when removal is on; a failure is only logged.
        ~CCleaner();
        CCleaner(const CCleaner&) = delete;
        CCleaner& operator=(const CCleaner&) = delete;
        void SetRemoveFile(bool remove) { m_removeFile = remove; }

    private:
        std::string m_path;
        std::atomic<bool> m_removeFile;
    };
    using cleaner_ptr = boost::shared_ptr<CCleaner>;
    using ptr_t = std::unique_ptr<CUnixSocketStream>;

    // Wait results.
    enum { kReady = 0, kClosed = 1, kBroken = 2, kAgain = 3 };
    // Time-outs of 0 mean this: 21 days.
    static constexpr int kNoLimitMs = 1814400000;

    explicit CUnixSocketStream(const std::string& path);
    CUnixSocketStream(const std::string& path, int fd, const cleaner_ptr& cleaner);
    // Closes (a failure is logged), then lets go of the cleaner.
    ~CUnixSocketStream();
    CUnixSocketStream(const CUnixSocketStream&) = delete;
    CUnixSocketStream& operator=(const CUnixSocketStream&) = delete;

    // A client connected with ConnectWithTimeout.
    static ptr_t ConnectTo(const std::string& path, unsigned timeoutMs);
    // A listener of its own accepts one client; the listener is gone on return, the accepted stream
    // keeps the socket file until it goes. The file has mode 0600 from its creation on.
    static ptr_t AcceptOne(const std::string& path, unsigned timeoutMs);

    // Creates the socket and binds it to the path (missing folders are made). An existing file at the
    // path fails with "Socket file already exists". The mode (0600 unless given) is the socket's
    // before the bind, so the file is created with it whatever the process umask: no other user can
    // connect unless the caller opens it with SetPermissions.
    void Bind(mode_t mode = 0600);
    // -1: a backlog of 128.
    void Listen(int backlog);
    // Waits up to timeoutMs (0: 21 days) for a client; the new stream is non-blocking and shares the
    // cleaner. A Close meanwhile fails it with "Interrupted by user".
    ptr_t Accept(unsigned timeoutMs);
    // A blocking connect, without retry.
    void Connect();
    // Retries while there is no socket file or no listener yet, until timeoutMs passes (0: no limit);
    // a Close from another thread ends the retries with "Connection has been interrupted by user".
    void ConnectWithTimeout(unsigned timeoutMs);

    // size, or 0 when the peer or this stream closed first (bytes read before are dropped). timeoutSec 0
    // means 21 days; a time-out fails with "Timed out".
    size_t Read(void* buf, size_t size, int timeoutSec);
    // size, or 0 when the peer went away or this stream closed.
    size_t Write(const void* data, size_t size, int timeoutSec);
    int WaitForRead();
    int WaitForWrite();

    void Close();
    // "Connection has been closed" after Close or before a bind or connect.
    int GetFd() const;
    bool IsClosed() const { return m_closeSignal.IsSignalled(); }
    void SetRemoveSocketFile(bool remove);
    // The process, user and group ids of the peer, as the kernel recorded them when the connection
    // was made (SO_PEERCRED); the peer cannot change them afterwards. Fails like GetFd when closed.
    ucred GetPeerCredentials() const;
    int GetInputBufferSize();
    int GetOutputBufferSize();
    // 0666, 0660 or 0600 on the socket file.
    void SetPermissions(mode_t mode);
    const std::string& GetPath() const { return m_path; }

    // Test seam: called with the path right after every successful bind (nullptr: none).
    using bind_hook_t = std::function<void(const std::string& path)>;
    static void SetBindHook(bind_hook_t hook);

private:
    // Polls the socket for events and the close signal; called with m_lock held.
    int Wait(int fd, short events, int timeoutMs);
    // Sleeps up to milliseconds, less when the stream is closed meanwhile.
    void PauseUnlessClosed(int milliseconds);
    int GetBufferSize(int option, const char* context);
    void RefuseSecondSocket() const;

    std::string m_path;
    std::atomic<int> m_fd;
    CPipeCloseSignal m_closeSignal;
    mutable synch::stack_shared_mutex_t m_lock{"unix socket stream"};
    cleaner_ptr m_cleaner;  // guarded by m_lock
};

}  // namespace posix
