#include "logging/files/agent_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/path.hpp>
#include <cerrno>

#include "core/exc/errno_exc.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "logging/files/path_setting.h"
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
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        const int error = errno;
        throw errno_exc_t("Cannot check the agent's temporary folder [%1].", folder, error);
    }
    const char* refusal = nullptr;
    if (!S_ISDIR(st.st_mode))
        refusal = "it is not a directory";
    else if (st.st_uid != ::geteuid() && st.st_uid != 0)
        refusal = "it belongs to another user";
    else if ((st.st_mode & S_IWOTH) != 0)
        refusal = "others may write to it";
    if (refusal != nullptr)
        throw exc::runtime_exc_t(
            FormatMessage("The agent's temporary folder [%1] is not used: %2.", folder, refusal));
}

bool ReadAgentLogSettings(uint64_t& maxSize, int32_t& maxCount) {
    const boost::shared_ptr<lin::lin_etcconfig_t> config = lin::ReadConfiguration(lin::GetAgentConfigPath());
    if (!lin::ReadRegistryOption(config, L"AgentMaxLogSize", maxSize)) return false;
    return lin::ReadRegistryOption(config, L"AgentMaxLogCount", maxCount);
}

}  // namespace posix
