#include "fs/socketfs/peer_check.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "core/exc/runtime_exc.h"

namespace fslib::socketfs {

namespace {
std::mutex g_trustedLock;
std::vector<uid_t> g_trustedUids;  // guarded by g_trustedLock

bool IsTrusted(uid_t uid) {
    if (uid == 0 || uid == ::geteuid()) return true;
    const std::lock_guard<std::mutex> lock(g_trustedLock);
    return std::find(g_trustedUids.begin(), g_trustedUids.end(), uid) != g_trustedUids.end();
}
}  // namespace

void SetTrustedPeerUids(const std::vector<uid_t>& uids) {
    const std::lock_guard<std::mutex> lock(g_trustedLock);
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
