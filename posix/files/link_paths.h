#pragma once

#include <string>

#include "core/text/str.h"

// Where symbolic links lead. The narrow (UTF-8) form of a path reaches the system; the result comes
// back in the caller's form.
namespace posix {

// The canonical absolute path (realpath). posix::errno_exc_t "realpath(<path>) has failed.".
std::string RealPath(const std::string& path);
// Failures get the trace "Unable to get symbolic link real path, Link: [<path>].".
util::str_t RealPath(const util::str_t& path);
std::wstring RealPath(const std::wstring& path);
inline std::string RealPath(const char* path) {
    return RealPath(std::string(path));
}

// The target text of a symbolic link, read into a buffer that doubles from 256 up to 32768
// bytes. posix::errno_exc_t "readlink(<link>) has failed." when the call fails;
// exc::runtime_exc_t "Unable to get symbolic link target path. Link: [<link>]." when the target
// does not fit.
util::str_t ReadLink(const util::str_t& link);
std::string ReadLink(const std::string& link);
std::wstring ReadLink(const std::wstring& link);
inline std::string ReadLink(const char* link) {
    return ReadLink(std::string(link));
}

}  // namespace posix
