#pragma once

#include <boost/shared_ptr.hpp>
#include <chrono>
#include <cstdint>
#include <string>

#include "fs/socketfs/socket_fs_service.h"
// Before the socket header: once posix::io is declared, "io::" inside namespace posix means it, and
// the posix file headers that fs_types.h brings in would no longer find the I/O layer.
#include "fs/ops/fs_types.h"
#include "posix/processes/unix_async_socket.h"

namespace fslib::socketfs {

// The files of one folder tree, served read-only. A path names a file below the root (leading
// slashes are dropped: the root stands for "/"); the kernel resolves it beneath the root, so ".."
// above the root and links that lead out of it are refused, as are things other than regular files.
// Any thread.
class CLocalSocketFsService : public ISocketFsService {
public:
    // Fails when the root is not an openable folder.
    explicit CLocalSocketFsService(const std::string& root);
    ~CLocalSocketFsService() override;
    CLocalSocketFsService(const CLocalSocketFsService&) = delete;
    CLocalSocketFsService& operator=(const CLocalSocketFsService&) = delete;

    content_ptr_t ReadFile(const std::string& path) override;

private:
    std::string m_root;
    int m_rootFd;
};

// How long a serving loop waits for its client's next bytes. A client holds its connection for its
// whole life and may pause long between two reads, so this is generous; a client silent for longer
// (or one that does not take a reply) is let go.
constexpr std::chrono::seconds kClientWaitLimit{3600};

// Serves one accepted client on the calling thread until it closes the protocol: checks the client's
// user first (before a byte is sent), then announces objectId and serves the service's stub with
// the socket file system's exception coder. Every wait on the client is bounded by clientWaitLimit.
// Failures (an untrusted client, a broken connection, a client silent past the limit: the socket's
// "Timed out") are thrown; the socket is left to its owner.
void ServeSocketFsClient(const boost::shared_ptr<posix::io::CUnixAsyncSocket>& client,
                         const std::string& socketPath, const boost::shared_ptr<ISocketFsService>& service,
                         uint64_t objectId = 1, std::chrono::seconds clientWaitLimit = kClientWaitLimit);

}  // namespace fslib::socketfs
