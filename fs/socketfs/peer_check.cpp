/*
 * Decides by the user id of the process at the other end of a Unix socket whether the connection
 * may go on. CheckPeer throws unless the look-up accepts that id.
 */
#include "fs/socketfs/peer_check.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "core/exc/runtime_exc.h"
#include "threads/synch/stack_lock.h"

namespace fslib::socketfs {

namespace {
// Guarded by TrustedLock(), held over a look-up or a copy only.
synch::stack_mutex_t& TrustedLock() {
    // Built on first use, so it does not depend on the order in which global objects are
    // initialised.
    static synch::stack_mutex_t lock{"trusted peers"};
    return lock;
}
std::vector<uid_t> g_trustedUids;

bool IsTrusted(uid_t uid) {
    // Accepted whatever the list holds, even when it is empty, and without taking the lock.
    if (uid == 0 || uid == ::geteuid()) return true;
    const std::lock_guard<synch::stack_mutex_t> lock(TrustedLock());
    return std::find(g_trustedUids.begin(), g_trustedUids.end(), uid) != g_trustedUids.end();
}
}  // namespace

void SetTrustedPeerUids(const std::vector<uid_t>& uids) {
    const std::lock_guard<synch::stack_mutex_t> lock(TrustedLock());
    // Replaces the whole list and does not add to it; CheckPeer calls that have already returned
    // are not repeated.
    g_trustedUids = uids;
}

void CheckPeer(posix::io::CUnixAsyncSocket& socket, const std::string& socketPath, const char* role) {
    const ucred peer = socket.GetStream().GetPeerCredentials();
    if (!IsTrusted(peer.uid))
        throw exc::runtime_exc_t(
            "The %1 at socket [%2] runs as user [%3], which is neither root nor this process's user nor a "
            "trusted "
            "one.",
            std::string(role), socketPath, static_cast<uint32_t>(peer.uid));
}

}  // namespace fslib::socketfs
