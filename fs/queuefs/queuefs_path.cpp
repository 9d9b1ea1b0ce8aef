/*
 * Recognises, splits and builds queue file paths around one prefix, so that a path rebuilt from
 * its name has a single spelling of the scheme.
 */
#include "fs/queuefs/queuefs_path.h"

#include <strings.h>

#include "core/exc/runtime_exc.h"

namespace fslib::queuefs {

namespace {
constexpr const char kQueueFsPrefix[] = "QueueFS://";
constexpr size_t kQueueFsPrefixLength = sizeof(kQueueFsPrefix) - 1;
}  // namespace

std::string GetQueueFsPrefix() {
    return kQueueFsPrefix;
}

bool IsQueueFsPath(const std::string& path) {
    return path.size() >= kQueueFsPrefixLength &&
           ::strncasecmp(path.c_str(), kQueueFsPrefix, kQueueFsPrefixLength) == 0;
}

std::string GetQueueFsName(const std::string& path) {
    if (!IsQueueFsPath(path)) throw exc::runtime_exc_t("Invalid QueueFS path: [%1]", path);
    return path.substr(kQueueFsPrefixLength);
}

std::string MakeQueueFsPath(const std::string& name) {
    return kQueueFsPrefix + name;
}

}  // namespace fslib::queuefs
