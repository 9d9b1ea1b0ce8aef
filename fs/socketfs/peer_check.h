#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Before the socket header: once posix::io is declared, "io::" inside namespace posix means it, and
// the posix file headers that fs_types.h brings in would no longer find the I/O layer.
#include "fs/ops/fs_types.h"
#include "posix/processes/unix_async_socket.h"

namespace fslib::socketfs {

// Who may be at the other end of a socket file-system connection: root, this process's effective
// user, and the users set here. A process-wide setting, empty at the start; any thread.
void SetTrustedPeerUids(const std::vector<uid_t>& uids);

// Fails, naming the socket path and the peer's user, when the peer's user (as the kernel recorded
// it at connect time) is not trusted. role says what the peer is for: "server" or "client".
void CheckPeer(posix::io::CUnixAsyncSocket& socket, const std::string& socketPath, const char* role);

}  // namespace fslib::socketfs
