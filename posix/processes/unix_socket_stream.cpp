/*
 * Moves whole buffers over a Unix-domain stream socket, polling before each accept, read or send
 * together with the close signal. Wait sorts the poll's outcome into a few results, and the loops
 * of Accept, ConnectWithTimeout, Read and Write act on them until the work is done, a side closes
 * or a stopwatch runs out. A listener goes through Bind, Listen and Accept in that order, while a
 * client needs one connect call. New descriptors sit in a guard until a stream takes them over, so
 * a throw on the way closes them.
 */
#include "posix/processes/unix_socket_stream.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <utility>

#include "core/exc/errno_exc.h"
#include "core/exc/rethrow.h"
#include "core/exc/runtime_exc.h"
#include "core/text/parse.h"
#include "logging/log_section.h"
#include "posix/files/owner_mode.h"
#include "posix/processes/unix_socket_address.h"

namespace posix {

namespace {

// The pause between connect attempts: a server that comes up is found within about this time,
// without a busy loop.
constexpr int kRetryPauseMs = 10;
constexpr int kDefaultBacklog = 128;

// Guarded by BindHookMutex(), held over a copy or a swap (the replaced hook goes after it).
synch::stack_mutex_t& BindHookMutex() {
    // Made at the first call, so a hook can be set even while other static objects are still being
    // constructed.
    static synch::stack_mutex_t mutex{"unix socket bind hook"};
    return mutex;
}
CUnixSocketStream::bind_hook_t g_bindHook;

// Milliseconds since a start on the monotonic clock, and what is left of a limit.
class stopwatch_t {
public:
    explicit stopwatch_t(int64_t limitMs) : m_limitMs(limitMs), m_start(std::chrono::steady_clock::now()) {}
    int32_t Elapsed() const {
        return NumericCast<int32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start)
                .count());
    }
    int Remaining() const {
        // A spent limit must give 0, since a negative time-out makes poll wait without end: with a
        // limit of 1000 ms and 1200 ms elapsed, -200 becomes 0. The upper bound keeps the cast to
        // int in range.
        return static_cast<int>(std::clamp<int64_t>(m_limitMs - Elapsed(), 0, INT32_MAX));
    }

private:
    int64_t m_limitMs;
    std::chrono::steady_clock::time_point m_start;
};

int64_t LimitOfMs(unsigned timeoutMs) {
    return timeoutMs == 0 ? CUnixSocketStream::kNoLimitMs : static_cast<int64_t>(timeoutMs);
}

int64_t LimitOfSec(int timeoutSec) {
    // Widened before the multiplication: 3000000 seconds are 3000000000 ms, which an int cannot
    // hold.
    return timeoutSec == 0 ? CUnixSocketStream::kNoLimitMs : static_cast<int64_t>(timeoutSec) * 1000;
}

// A descriptor that is closed (and logged on failure) unless it is handed over.
class socket_guard_t {
public:
    explicit socket_guard_t(int fd) : m_fd(fd) {}
    ~socket_guard_t() { CloseSocketLogged(m_fd); }
    socket_guard_t(const socket_guard_t&) = delete;
    socket_guard_t& operator=(const socket_guard_t&) = delete;
    int Get() const { return m_fd; }
    // Leaves -1 behind, which CloseSocketLogged ignores, so the destructor does nothing after a
    // hand-over.
    int Release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

int NewSocket(const char* failure) {
    // SOCK_CLOEXEC takes effect with the creation itself; a separate fcntl would leave a moment in
    // which a child process started by another thread could inherit the descriptor.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd == -1) throw errno_exc_t(failure, errno);
    return fd;
}

int ConnectOnce(int fd, const sockaddr_un& address) {
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
}

// The folders above a socket file, made as mkdir -p does (0755 before the umask).
void MakeParentFolders(const std::string& path) {
    // The search starts at index 1 to skip the root's slash and stops at the last slash, so the
    // file name itself is never made: "/run/app/sock" gives "/run" and "/run/app".
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
            throw errno_exc_t("Failed to create directory '%1'", folder, errno);
    }
}

void RefuseExistingFile(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so even a symbolic link that points nowhere counts as an
    // existing file.
    if (::lstat(path.c_str(), &st) == 0) throw exc::runtime_exc_t("Socket file already exists");
    // A missing parent folder also reports ENOENT, which is why Bind can make this check before
    // the folders exist.
    if (errno != ENOENT) throw errno_exc_t("Failed to get file system object info: '%1'", path, errno);
}

}  // namespace

CUnixSocketStream::CCleaner::~CCleaner() {
    if (m_removeFile && ::unlink(m_path.c_str()) != 0) {
        // Copied at once, because the calls made for the log line may change errno.
        const int error = errno;
        logging::default_section.WarningFmt("Failed to remove socket file [%1]: %2 (%3)", m_path,
                                            GetErrnoText(error), error);
    }
}

CUnixSocketStream::CUnixSocketStream(const std::string& path) : CUnixSocketStream(path, -1, cleaner_ptr()) {}

// Takes ownership of fd: Close, and so the destructor, closes it. The caller must have made it
// non-blocking, as Accept does.
CUnixSocketStream::CUnixSocketStream(const std::string& path, int fd, const cleaner_ptr& cleaner)
    : m_path(path), m_fd(fd), m_cleaner(cleaner) {}

CUnixSocketStream::~CUnixSocketStream() {
    // An exception that leaves a destructor ends the program, so it is turned into a log line
    // here.
    try {
        Close();
    } catch (const std::exception& e) {
        logging::default_section.WarningFmt("Failed to close file socket stream [%1]", m_path, e);
    }
}

void CUnixSocketStream::SetBindHook(bind_hook_t hook) {
    const std::lock_guard<synch::stack_mutex_t> lock(BindHookMutex());
    g_bindHook.swap(hook);
}

CUnixSocketStream::ptr_t CUnixSocketStream::ConnectTo(const std::string& path, unsigned timeoutMs) {
    auto stream = std::make_unique<CUnixSocketStream>(path);
    stream->ConnectWithTimeout(timeoutMs);
    return stream;
}

CUnixSocketStream::ptr_t CUnixSocketStream::AcceptOne(const std::string& path, unsigned timeoutMs) {
    CUnixSocketStream listener(path);
    // Created with 0600, so no other user can connect in the moment before the chmod.
    listener.Bind(0600);
    listener.SetPermissions(0600);
    listener.Listen(-1);
    // The accepted stream shares the cleaner before the listener is destroyed, so the count never
    // drops to zero in between and the socket file stays.
    return listener.Accept(timeoutMs);
}

// Called with m_lock held exclusively. Without this check a second bind or connect would overwrite
// m_fd and leak the descriptor in it.
void CUnixSocketStream::RefuseSecondSocket() const {
    if (m_fd != -1) throw exc::runtime_exc_t("The stream already has a socket");
}

void CUnixSocketStream::Bind(mode_t mode) {
    {
        std::unique_lock lock(m_lock);
        try {
            RefuseSecondSocket();
            // This gives the clear text for the common case; a file that appears after the check
            // still makes bind fail.
            RefuseExistingFile(m_path);
            MakeParentFolders(m_path);
            const sockaddr_un address = MakeUnixAddress(m_path);
            socket_guard_t socket(NewSocket("Failed to create acceptor socket"));
            if (::fchmod(socket.Get(), mode) != 0)
                throw errno_exc_t("Failed to set the mode of the acceptor socket", errno);
            if (::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
                throw errno_exc_t("Failed to bind acceptor socket", errno);
            // Made only after bind has succeeded, so a failed Bind never unlinks a file that
            // belongs to someone else. The guard still owns the descriptor here, in case the
            // allocation throws.
            m_cleaner = boost::shared_ptr<CCleaner>(new CCleaner(m_path, true));
            m_fd = socket.Release();
        } catch (const std::exception& e) {
            exc::RethrowWithTrace("Failed to bind socket: [%1]", m_path, e);
        }
    }
    // The hook is copied under its mutex and called with neither lock held, so it may use this
    // stream or call SetBindHook without a deadlock.
    bind_hook_t hook;
    {
        const std::lock_guard<synch::stack_mutex_t> lock(BindHookMutex());
        hook = g_bindHook;
    }
    if (hook) hook(m_path);
}

void CUnixSocketStream::Listen(int backlog) {
    std::unique_lock lock(m_lock);
    try {
        // Also the case after Close, which puts m_fd back to -1.
        if (m_fd == -1) throw exc::runtime_exc_t("Socket should be bound before listening");
        if (::listen(m_fd, backlog == -1 ? kDefaultBacklog : backlog) != 0)
            throw errno_exc_t("Listen operation failed", errno);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to listen: [%1]", m_path, e);
    }
}

CUnixSocketStream::ptr_t CUnixSocketStream::Accept(unsigned timeoutMs) {
    // Held for the whole wait, so other calls that need the lock block until a client comes, the
    // limit passes or Close signals.
    std::unique_lock lock(m_lock);
    try {
        if (m_fd == -1) throw exc::runtime_exc_t("Unable to accept a client: socket is not listening");
        // One clock for all rounds: an interrupted poll goes on with the time that is left instead
        // of starting the limit again.
        const stopwatch_t clock(LimitOfMs(timeoutMs));
        logging::default_section.MessageFmt("Waiting for a client to connect, socket file: [%1]", m_path);
        for (;;) {
            const int result = Wait(m_fd, POLLIN, clock.Remaining());
            if (result == kClosed || result == kBroken) throw exc::runtime_exc_t("Interrupted by user");
            if (result == kReady) break;
        }
        logging::default_section.MessageFmt("Accepting a client at [%1]", m_path);
        socket_guard_t client(::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC));
        if (client.Get() == -1) throw errno_exc_t("Accept operation ended with error", errno);
        // Read and Write rely on this: on a blocking socket a large send could stall in the
        // kernel, where neither the time limit nor the close signal is seen.
        SetNonBlocking(client.Get());
        logging::default_section.MessageFmt("A new client has connected to [%1]", m_path);
        auto stream = std::make_unique<CUnixSocketStream>(m_path, client.Get(), m_cleaner);
        // Only now, after the stream owns the descriptor; if constructing the stream throws, the
        // guard closes it.
        client.Release();
        return stream;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to accept local connection from client: [%1]", m_path, e);
    }
}

void CUnixSocketStream::Connect() {
    std::unique_lock lock(m_lock);
    RefuseSecondSocket();
    const sockaddr_un address = MakeUnixAddress(m_path);
    socket_guard_t socket(NewSocket("Failed to create socket for local connection"));
    logging::default_section.MessageFmt("Connecting to [%1]", m_path);
    // The socket is still blocking here, so connect itself waits when the listener's queue is
    // full. It becomes non-blocking only once connected.
    if (ConnectOnce(socket.Get(), address) != 0) throw errno_exc_t("Failed to call connect", errno);
    logging::default_section.MessageFmt("Connected to [%1]", m_path);
    SetNonBlocking(socket.Get());
    m_fd = socket.Release();
}

void CUnixSocketStream::ConnectWithTimeout(unsigned timeoutMs) {
    std::unique_lock lock(m_lock);
    try {
        RefuseSecondSocket();
        const stopwatch_t clock(LimitOfMs(timeoutMs));
        const sockaddr_un address = MakeUnixAddress(m_path);
        socket_guard_t socket(NewSocket("Failed to create socket for local connection"));
        // Before the first attempt, so that connect returns at once and each round can look at the
        // close signal and the clock.
        SetNonBlocking(socket.Get());
        logging::default_section.MessageFmt("Connecting to [%1]", m_path);
        for (;;) {
            // Looked at in every round: Close waits for this loop, which holds the lock.
            if (IsClosed()) throw exc::runtime_exc_t("Connection has been interrupted by user");
            if (ConnectOnce(socket.Get(), address) == 0) break;
            const int error = errno;
            if (error == EISCONN) break;  // an earlier round's connect completed
            if (error == EINPROGRESS) {
                // A ready socket does not end the loop by itself: the next round's connect reports
                // success, EISCONN or the real error.
                const int result = Wait(socket.Get(), POLLOUT, clock.Remaining());
                if (result == kClosed || result == kBroken)
                    throw exc::runtime_exc_t("Connection has been interrupted by user");
                if (result == kAgain) PauseUnlessClosed(kRetryPauseMs);
            } else if (error == ENOENT || error == EAGAIN || error == ECONNREFUSED) {
                PauseUnlessClosed(kRetryPauseMs);  // no socket file or no listener yet
            } else {
                throw errno_exc_t("Failed to connect to peer", error);
            }
            // Checked after the attempt and its pause, so even a tiny limit gets one try. With 25
            // ms, attempts start at about 0, 10 and 20 ms, and the time-out is thrown at about 30
            // ms.
            if (timeoutMs != 0 && clock.Elapsed() >= static_cast<int64_t>(timeoutMs))
                throw exc::runtime_exc_t("Timed out");
        }
        logging::default_section.MessageFmt("Connected to [%1]", m_path);
        m_fd = socket.Release();
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to connect to local server: [%1]", m_path, e);
    }
}

int CUnixSocketStream::Wait(int fd, short events, int timeoutMs) {
    // poll skips a negative descriptor, so without a socket only the close signal or the time-out
    // can end the wait.
    pollfd fds[2] = {{fd, events, 0}, {m_closeSignal.GetReadFd(), POLLIN, 0}};
    const int result = ::poll(fds, 2, timeoutMs);
    const int error = errno;
    if (result == 0) throw exc::runtime_exc_t("Timed out");
    if (result == -1 && error != EINTR && error != EAGAIN)
        throw errno_exc_t("Failed while waiting for socket to be ready", error);
    // Looked at before the socket's own events, so a local close wins over data that is ready.
    if (IsClosed()) return kClosed;
    // A signal handler interrupted the poll; the caller goes round again with the time it has
    // left.
    if (result == -1) return kAgain;
    const short got = fds[0].revents;
    // Comes before the test for readiness: a peer that sent data and then hung up gives kBroken
    // although bytes are still waiting, and Read allows for that.
    if ((got & (POLLERR | POLLHUP)) != 0) return kBroken;
    // Only the signal's descriptor had an event, but the stream is not marked closed.
    if (got == 0) return kAgain;
    if ((got & events) != 0) return kReady;
    throw exc::runtime_exc_t("Unexpected event type: %1 (expected type is %2)", static_cast<int>(got),
                             static_cast<int>(events));
}

void CUnixSocketStream::PauseUnlessClosed(int milliseconds) {
    // The result is not needed: the connect loop checks the clock and IsClosed next.
    pollfd signal = {m_closeSignal.GetReadFd(), POLLIN, 0};
    ::poll(&signal, 1, milliseconds);
}

size_t CUnixSocketStream::Read(void* buf, size_t size, int timeoutSec) {
    std::shared_lock lock(m_lock);
    try {
        // The copy stays valid for the whole call, since Close needs the lock exclusively before
        // it closes the descriptor; otherwise its number could be reused for another file in
        // mid-read.
        const int fd = m_fd;
        if (fd == -1) return 0;
        // The limit covers the whole buffer, not each piece: with 1 second and 100 bytes wanted,
        // 40 bytes that take 0.9 seconds leave 0.1 seconds for the other 60.
        const stopwatch_t clock(LimitOfSec(timeoutSec));
        char* const bytes = static_cast<char*>(buf);
        size_t received = 0;
        while (received < size) {
            const int result = Wait(fd, POLLIN, clock.Remaining());
            if (result == kClosed) return 0;
            // A hang-up does not stop the reading, as bytes sent before it are still in the
            // socket. If the peer sends 40 bytes and closes, a Read of 40 returns 40, while a Read
            // of 100 takes the 40, then meets the end and returns 0.
            if (result == kReady || result == kBroken) {
                const ssize_t n = ::read(fd, bytes + received, size - received);
                if (n == 0) return 0;
                if (n < 0 && errno != EINTR && errno != EAGAIN)
                    throw errno_exc_t("Failed while reading data from socket", errno);
                if (n > 0) received += static_cast<size_t>(n);
            }
        }
        // For size 0 the loop never runs and 0 comes back, the same value as for a closed
        // connection, so callers must tell the two apart by size.
        return size;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to read data from socket [%1]", m_path, e);
    }
}

size_t CUnixSocketStream::Write(const void* data, size_t size, int timeoutSec) {
    std::shared_lock lock(m_lock);
    try {
        const int fd = m_fd;
        if (fd == -1) return 0;
        const stopwatch_t clock(LimitOfSec(timeoutSec));
        const char* const bytes = static_cast<const char*>(data);
        size_t sent = 0;
        while (sent < size) {
            const int result = Wait(fd, POLLOUT, clock.Remaining());
            // Unlike in Read, a hang-up ends the call at once, since a peer that is gone can take
            // no more bytes.
            if (result == kClosed || result == kBroken) return 0;
            if (result == kReady) {
                // Without MSG_NOSIGNAL a departed peer would raise SIGPIPE, which by default kills
                // the process; with it, send fails with EPIPE. A send may take only part of the
                // rest, and the loop continues from there.
                const ssize_t n = ::send(fd, bytes + sent, size - sent, MSG_NOSIGNAL);
                if (n == 0) throw exc::runtime_exc_t("Wrote zero bytes to socket");
                if (n < 0) {
                    if (errno == EPIPE) return 0;
                    if (errno != EINTR && errno != EAGAIN)
                        throw errno_exc_t("Failed while writing data to socket", errno);
                } else {
                    sent += static_cast<size_t>(n);
                }
            }
        }
        // Means that the kernel has taken all the bytes, not that the peer has read them.
        return size;
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to write data to socket [%1]", m_path, e);
    }
}

int CUnixSocketStream::WaitForRead() {
    std::shared_lock lock(m_lock);
    // A single poll, so the caller may get kAgain after an interruption, or kBroken while bytes
    // are still left to read.
    return Wait(m_fd, POLLIN, kNoLimitMs);
}

int CUnixSocketStream::WaitForWrite() {
    std::shared_lock lock(m_lock);
    return Wait(m_fd, POLLOUT, kNoLimitMs);
}

void CUnixSocketStream::Close() {
    m_closeSignal.Signal();  // first: a waiter lets go of the lock at once
    std::unique_lock lock(m_lock);
    // A second Close gets -1 and closes nothing. The cleaner is kept, so the socket file stays at
    // least until the stream is destroyed.
    const int fd = m_fd.exchange(-1);
    if (fd != -1 && ::close(fd) != 0) {
        const int error = errno;
        logging::default_section.WarningFmt("Failed to close socket [%1]: %2 (%3)", m_path,
                                            GetErrnoText(error), error);
    }
}

int CUnixSocketStream::GetFd() const {
    // The number is sure to stay open only while m_lock is held, which is why GetPeerCredentials
    // and GetBufferSize take it before calling this.
    const int fd = m_fd;
    if (fd == -1) throw exc::runtime_exc_t("Connection has been closed");
    return fd;
}

ucred CUnixSocketStream::GetPeerCredentials() const {
    std::shared_lock lock(m_lock);
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (::getsockopt(GetFd(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        throw errno_exc_t("Failed to get the credentials of the socket's peer", errno);
    return credentials;
}

void CUnixSocketStream::SetRemoveSocketFile(bool remove) {
    std::unique_lock lock(m_lock);
    // A stream that connected has no cleaner, so the call does nothing there. Otherwise the
    // setting applies to the listener and all streams it accepted, and the last call counts.
    if (m_cleaner) m_cleaner->SetRemoveFile(remove);
}

int CUnixSocketStream::GetBufferSize(int option, const char* context) {
    std::shared_lock lock(m_lock);
    try {
        const int fd = GetFd();
        int size = 0;
        socklen_t length = sizeof(size);
        if (::getsockopt(fd, SOL_SOCKET, option, &size, &length) != 0)
            throw errno_exc_t("Failed to get socket buffer size", errno);
        return size;
    } catch (const std::exception& e) {
        // The context is a format text whose %1 becomes the path.
        exc::RethrowWithTrace(context, m_path, e);
    }
}

int CUnixSocketStream::GetInputBufferSize() {
    return GetBufferSize(SO_RCVBUF, "Failed to get socket input buffer size [%1]");
}

int CUnixSocketStream::GetOutputBufferSize() {
    return GetBufferSize(SO_SNDBUF, "Failed to get socket output buffer size [%1]");
}

void CUnixSocketStream::SetPermissions(mode_t mode) {
    // Any other mode is refused before the file is touched. The text shows it in decimal, so 0644
    // appears as 420.
    if (mode != 0666 && mode != 0660 && mode != 0600)
        throw exc::runtime_exc_t("Unsupported mode of a socket file: %1", static_cast<int>(mode));
    // Works on the path, not the descriptor, so the file must already exist, as it does after
    // Bind.
    SetMode(m_path, static_cast<int32_t>(mode));
}

}  // namespace posix
