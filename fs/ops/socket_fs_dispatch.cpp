#include "fs/ops/socket_fs_dispatch.h"

#include <strings.h>

#include <atomic>
#include <cstring>

#include "core/exc/runtime_exc.h"

namespace fslib {

namespace {
std::atomic<socket_fs_maker_t> g_socketFsMaker{nullptr};
}  // namespace

bool IsSocketFsPath(const std::string& path) {
    const size_t length = std::strlen(kSocketFsPrefix);
    return path.size() >= length && ::strncasecmp(path.c_str(), kSocketFsPrefix, length) == 0;
}

socket_fs_maker_t SetSocketFsMaker(socket_fs_maker_t maker) noexcept {
    return g_socketFsMaker.exchange(maker);
}

fs_operations_ptr_t CreateSocketFsOperations(const std::string& fsPath) {
    const socket_fs_maker_t maker = g_socketFsMaker.load();
    if (maker == nullptr)
        throw exc::runtime_exc_t("The socket file system is not available in this process.");
    return maker(fsPath);
}

}  // namespace fslib
