#pragma once

#include <string>

namespace util {

// The target text of a symbolic link (readlink into a buffer that doubles from 256 up to 32768
// bytes). Throws posix::errno_exc_t "readlink(<path>) has failed." when the call fails and
// exc::runtime_exc_t "Unable to get symbolic link target path. Link: [<path>]." when the target
// does not fit.
std::string ReadSymLinkTarget(const std::string& path);

}  // namespace util
