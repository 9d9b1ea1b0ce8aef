/*
 * Recognises in-memory paths by their prefix and converts between full paths and bare names,
 * leaving the name untouched in both directions.
 */
#include "fs/memfs/memfs_path.h"

#include <strings.h>

#include "core/exc/runtime_exc.h"

namespace fslib::memfs {

namespace {
constexpr const char kMemFsPrefix[] = "MemFs://";
// Leaves out the terminating zero that sizeof counts, giving 8.
constexpr size_t kMemFsPrefixLength = sizeof(kMemFsPrefix) - 1;
}  // namespace

std::string GetMemFsPrefix() {
    return kMemFsPrefix;
}

bool IsMemFsPath(const std::string& path) {
    // A path equal to the bare prefix passes and yields an empty name.
    return path.size() >= kMemFsPrefixLength &&
           ::strncasecmp(path.c_str(), kMemFsPrefix, kMemFsPrefixLength) == 0;
}

std::string GetMemFsName(const std::string& path) {
    if (!IsMemFsPath(path)) throw exc::runtime_exc_t("Invalid MemFS path: [%1]", path);
    return path.substr(kMemFsPrefixLength);
}

std::string MakeMemFsPath(const std::string& name) {
    return kMemFsPrefix + name;
}

}  // namespace fslib::memfs
