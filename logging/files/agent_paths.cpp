#include "logging/files/agent_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/path.hpp>
#include <cerrno>

#include "core/exc/errno_exc.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "logging/files/path_setting.h"
#include "os/paths/checked_folder.h"
#include "threads/config/agent_config_path.h"
#include "threads/config/lin_etcconfig.h"
#include "threads/config/registry_option.h"

namespace posix {

namespace {

logging::files::path_setting_t& AgentTempFolder() {
    static logging::files::path_setting_t folder("/tmp/OrselBackup");
    return folder;
}

}  // namespace

std::string GetAgentTempFolder() {
    return AgentTempFolder().Get();
}

void SetAgentTempFolder(const std::string& folder) {
    AgentTempFolder().Set(folder);
}

std::string GetAgentTempPath(const std::string& name) {
    return GetAgentTempFolder() + "/" + name;
}

bool GetAgentTempLogPath(const std::string& path, std::string& out) {
    const boost::filesystem::path parsed(path);
    if (parsed.parent_path().empty()) return false;
    out = GetAgentTempPath(parsed.filename().string());
    return true;
}

void CheckAgentTempFolder(const std::string& folder) {
    util::OpenCheckedFolder(folder, false, 0, kAgentTempFolderRole);
}

bool ReadAgentLogSettings(uint64_t& maxSize, int32_t& maxCount) {
    const boost::shared_ptr<lin::lin_etcconfig_t> config = lin::ReadConfiguration(lin::GetAgentConfigPath());
    if (!lin::ReadRegistryOption(config, L"AgentMaxLogSize", maxSize)) return false;
    return lin::ReadRegistryOption(config, L"AgentMaxLogCount", maxCount);
}

}  // namespace posix
