#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

namespace testsupport {

inline const std::string kNoFailure = "<no failure>";

// The text of what `action` throws, or kNoFailure: lets a table hold results and failures alike.
inline std::string FailureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return kNoFailure;
}

// The permission bits of a path itself (a link is not followed), or UINT32_MAX when it is missing.
inline uint32_t PathMode(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return UINT32_MAX;
    return st.st_mode & 07777;
}

}  // namespace testsupport
