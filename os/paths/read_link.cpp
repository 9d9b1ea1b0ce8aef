#include "os/paths/read_link.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/exc/errno_exc.h"
#include "core/exc/runtime_exc.h"

namespace util {

std::string ReadSymLinkTarget(const std::string& path) {
    for (std::size_t size = 256; size <= 32768; size *= 2) {
        std::vector<char> buffer(size, '\0');
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) throw posix::errno_exc_t(FormatMessage("readlink(%1) has failed.", path), errno);
        if (static_cast<std::size_t>(n) < size)
            return std::string(buffer.data(), static_cast<std::size_t>(n));
    }
    throw exc::runtime_exc_t("Unable to get symbolic link target path. Link: [%1].", path);
}

}  // namespace util
