#include "posix/files_access_check.h"

#include <atomic>

namespace security {

namespace {
std::atomic<files_access_check_t> g_check{nullptr};
}

files_access_check_t SetFilesAccessCheck(files_access_check_t check) noexcept {
    return g_check.exchange(check);
}

void CheckFilesAccess(const util::str_t& path) {
    if (const files_access_check_t check = g_check.load()) check(path);
}

}  // namespace security
