#pragma once

#include <sys/un.h>

#include <string>

namespace posix {

// The longest socket path: sun_path holds 108 bytes, one of them for the terminating NUL.
inline constexpr size_t kMaxUnixSocketPath = 107;

// A zeroed AF_UNIX address holding path (without its NUL; the address length is always the size of
// the structure). A longer path fails with "File path [<path>] is too long".
sockaddr_un MakeUnixAddress(const std::string& path);

// Adds O_NONBLOCK to the descriptor's flags. "Failed to get socket flags" / "Failed to set socket flags".
void SetNonBlocking(int fd);

// Closes fd unless it is -1; a failure is only logged as a warning.
void CloseSocketLogged(int fd) noexcept;

}  // namespace posix
