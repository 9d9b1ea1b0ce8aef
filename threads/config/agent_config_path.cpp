/*
 * Keeps one process-wide path behind a mutex; the getter returns a copy made under the lock, so a
 * later change never alters a string a caller already holds.
 */
#include "threads/config/agent_config_path.h"

#include <mutex>

namespace lin {
namespace {

constexpr const char* kDefaultAgentConfigPath = "/etc/OrselAgentConfig";

struct path_setting_t {
    std::mutex mutex;
    std::string path = kDefaultAgentConfigPath;  // guarded by mutex
};

path_setting_t& Setting() {
    // Built on first use, whatever the order of static initialisation.
    static path_setting_t setting;
    return setting;
}

}  // namespace

std::string GetAgentConfigPath() {
    path_setting_t& setting = Setting();
    std::lock_guard lock(setting.mutex);
    return setting.path;
}

void SetAgentConfigPath(const std::string& path) {
    path_setting_t& setting = Setting();
    std::lock_guard lock(setting.mutex);
    setting.path = path.empty() ? kDefaultAgentConfigPath : path;
}

}  // namespace lin
