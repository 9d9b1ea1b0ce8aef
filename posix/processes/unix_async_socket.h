#pragma once

#include <atomic>
#include <boost/core/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "io/devices/io_dev.h"
#include "posix/processes/unix_socket_stream.h"

// Inside namespace posix, "io" names this namespace from here on; code of the posix namespace that
// includes this header reaches the I/O layer as ::io.
namespace posix::io {

// A Unix-domain socket stream as a device: reads and writes move the whole buffer or fail, and a
// closed connection is an exception here. One reader and one writer may work at once; Close from a
// third thread wakes both, and they fail with the closed-connection texts. The time limit of reads
// and writes may be set from any thread; a read or write takes the limit set when it begins.
class CUnixAsyncSocket : public ::io::io_dev_t, public ::io::closeable_dev_t, boost::noncopyable {
public:
    explicit CUnixAsyncSocket(std::unique_ptr<CUnixSocketStream> stream);

    // A blocking connect to path, without retry.
    static boost::shared_ptr<CUnixAsyncSocket> Connect(const std::string& path);
    // A bound server whose socket file stays after it is gone. An old socket file at the path is
    // replaced; any other file there is kept and the bind fails with "Socket file already exists".
    static boost::shared_ptr<CUnixAsyncSocket> CreateServer(const std::string& path);

    // -1: a backlog of 128.
    void Listen(int backlog);
    // Waits (21 days at most) for a client.
    boost::shared_ptr<CUnixAsyncSocket> Accept();
    void WaitForRead();
    void WaitForWrite();

    // Bounds every later Read and Write by a peer that does not keep up: one that has not moved all
    // its bytes within the limit fails with the stream's "Timed out" (under "Failed to read data from
    // socket [<path>]" or "Failed to write data to socket [<path>]"). Zero, the start, leaves the
    // stream's own limit of 21 days.
    void SetTimeLimit(std::chrono::seconds limit);

    size_t Read(void* buf, size_t size) override;
    size_t Write(const void* data, size_t size) override;
    void Close() override;

    CUnixSocketStream& GetStream() { return *m_stream; }

private:
    std::unique_ptr<CUnixSocketStream> m_stream;
    std::atomic<int> m_timeLimitSec{0};
};

}  // namespace posix::io
