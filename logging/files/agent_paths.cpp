#include "logging/files/agent_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/path.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "core/exc/errno_exc.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "logging/files/path_setting.h"
#include "logging/log_section.h"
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

// The folder's mode when this process makes it: the process log's fallback mode.
constexpr mode_t kAgentTempFolderMode = 02750;

// The private folders made in place of refused ones, by the configured folder; kept for the
// process so that every later user of the temporary folder goes to the same one. Any thread;
// guarded by ReplacementsMutex.
std::map<std::string, std::string>& Replacements() {
    static std::map<std::string, std::string> replacements;
    return replacements;
}
std::mutex& ReplacementsMutex() {
    static std::mutex mutex;
    return mutex;
}

// The configured folder lies in a shared folder such as /tmp under a fixed name, which another
// user can make first: were it then simply refused, the perf log, the process log's fallback and
// the StoreOnce session logs' fallback would all be off. In its place a private folder made by
// mkdtemp beside it, which no one else can have made. warning is what the caller logs once the
// mutex is released (the log may need the folder meanwhile).
std::string UsableFolder(const std::string& configured, std::string& warning) {
    const std::lock_guard lock(ReplacementsMutex());
    const auto known = Replacements().find(configured);
    if (known != Replacements().end()) {
        try {
            util::OpenCheckedFolder(known->second, false, 0, kAgentTempFolderRole);
            return known->second;
        } catch (const std::exception&) {
            // Gone or changed since: a fresh one below.
        }
    }
    std::string refusal;
    try {
        util::OpenCheckedFolder(configured, true, kAgentTempFolderMode, kAgentTempFolderRole);
        return configured;
    } catch (const exc::runtime_exc_t& e) {
        refusal = e.what();
    } catch (const std::exception&) {
        // Not even examined (a folder above it missing or closed): its users say why themselves.
        return configured;
    }
    std::string replacement = configured;
    while (replacement.size() > 1 && replacement.back() == '/')
        replacement.pop_back();
    replacement += ".XXXXXX";
    // Made 0700; the operators' group gets its read as in a folder made here.
    if (::mkdtemp(replacement.data()) == nullptr) {
        warning =
            FormatMessage("%1 No private folder can be made beside it: %2.", refusal, std::strerror(errno));
        return configured;
    }
    try {
        const util::CScopedFd made = util::OpenCheckedFolder(replacement, false, 0, kAgentTempFolderRole);
        const int folder = ::openat(made.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            ::fchmod(folder, kAgentTempFolderMode);
            ::close(folder);
        }
    } catch (const std::exception& e) {
        warning = FormatMessage("%1 The private folder beside it is refused too: %2", refusal,
                                std::string(e.what()));
        return configured;
    }
    warning = FormatMessage("%1 Using the private folder [%2] instead.", refusal, replacement);
    Replacements()[configured] = replacement;
    return replacement;
}

}  // namespace

std::string GetAgentTempFolder() {
    std::string warning;
    std::string folder = UsableFolder(AgentTempFolder().Get(), warning);
    if (!warning.empty()) logging::default_section.Warning(warning);
    return folder;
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
