/*
 * Builds the socket address and sets up or closes raw descriptors for the Unix-domain socket code;
 * the first two functions throw on failure, while closing never does.
 */
#include "posix/processes/unix_socket_address.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/exc/errno_exc.h"
#include "core/exc/runtime_exc.h"
#include "logging/log_section.h"

namespace posix {

sockaddr_un MakeUnixAddress(const std::string& path) {
    // A path of 107 bytes leaves the last zeroed byte of sun_path as its NUL; 108 bytes throw
    // before anything is copied.
    if (path.size() > kMaxUnixSocketPath) throw exc::runtime_exc_t("File path [%1] is too long", path);
    sockaddr_un address;
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

void SetNonBlocking(int fd) {
    // Read first, because F_SETFL replaces the whole set of flags.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1) throw errno_exc_t("Failed to get socket flags", errno);
    if (::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1)
        throw errno_exc_t("Failed to set socket flags", errno);
}

void CloseSocketLogged(int fd) noexcept {
    if (fd == -1) return;
    if (::close(fd) != 0)
        logging::default_section.WarningFmt("Unable to close socket: %1", GetErrnoText(errno));
}

}  // namespace posix
