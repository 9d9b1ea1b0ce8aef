#include "plugin/mongo/plugin_log_file.h"

#include <cstdlib>
#include <mutex>
#include <string>

#include "logging/files/log_setup.h"
#include "os/paths/path_utils.h"

namespace mongo {

void OpenPluginLogFile(const std::string& path, uint64_t maxSize, int maxFiles) {
    // Set-ups on several threads at once (each first ZuInitPlugin of parallel streams, an
    // "InitMongoLog" beside them) take turns: one that looked before another had opened the file
    // would open it a second time, find it locked by this very process and move the log to a
    // numbered sibling.
    static std::mutex setup;
    // The file the last set-up asked for, and the one the log then wrote to: a numbered sibling
    // when another process holds the file asked for. Guarded by `setup`.
    static std::string asked;
    static std::string opened;
    const std::lock_guard lock(setup);
    // Opening the file the log already writes would do the same at every initialisation; the log
    // stays where it is instead, also on the sibling that an earlier set-up of this file chose.
    const std::string current = logging::GetLogPath();
    if (current != path && (current.empty() || path != asked || current != opened)) {
        logging::InitLog(path, false, false, true, false);
        asked = path;
        opened = logging::GetLogPath();
    }
    logging::SetLogLimits(maxSize, maxFiles);
}

std::string GetPluginLogFilePath() {
    const char* folder = std::getenv(kPluginLogFolderVariable);
    if (folder != nullptr && *folder != '\0') return CPathUtils::JoinPath(folder, kPluginLogFileName);
    return logging::GetDefaultLogPath(kPluginLogFileName);
}

void OpenDefaultPluginLogFile() {
    OpenPluginLogFile(GetPluginLogFilePath(), kPluginLogMaxSize, kPluginLogMaxFiles);
}

}  // namespace mongo
