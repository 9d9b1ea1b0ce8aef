/*
 * Reads a file in pieces of up to 8192 bytes until read reports the end with 0, appending each
 * piece to the caller's string.
 */
#include "core/util/read_file_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace util {

bool ReadFileText(const std::string& path, std::string& text) {
    text.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd == -1) return false;
    char buffer[8192];
    bool complete = true;
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got == 0) break;
        if (errno == EINTR) continue;
        complete = false;
        break;
    }
    // close may overwrite errno, so the value a failed read left is carried across it.
    const int error = errno;
    ::close(fd);
    errno = error;
    return complete;
}

}  // namespace util
