#include "plugin/mongo/plugin_log_file.h"

#include "core/exc/runtime_exc.h"

namespace mongo {

void OpenPluginLogFile(const std::string& path, uint64_t /*maxSize*/, uint32_t /*maxFiles*/) {
    throw exc::runtime_exc_t("Failed to open the log file [%1]: the log files are not available yet.", path);
}

void OpenDefaultPluginLogFile() {
    OpenPluginLogFile(std::string("/var/log/orsel/") + kPluginLogFileName, kPluginLogMaxSize,
                      kPluginLogMaxFiles);
}

}  // namespace mongo
