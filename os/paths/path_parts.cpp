#include "os/paths/path_parts.h"

namespace util {

namespace {

constexpr const char* kSeparators = "\\/";

}  // namespace

std::string GetFileName(const std::string& path) {
    const std::size_t position = path.find_last_of(kSeparators);
    return position == std::string::npos ? path : path.substr(position + 1);
}

std::string GetFolderPath(const std::string& path) {
    const std::size_t skip = path.size() >= 3 && path.compare(0, 2, "\\\\") == 0 ? 2 : 0;
    const std::size_t position = path.find_last_of(kSeparators);
    if (position == std::string::npos || position <= skip) return path;
    return path.substr(0, position + 1);
}

}  // namespace util
