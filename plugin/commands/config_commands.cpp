// The commands that reload the plug-in's configuration and open the process log.

#include <algorithm>
#include <cstdint>
#include <limits>

#include "plugin/commands/command_handlers.h"
#include "plugin/mongo/plugin_config.h"
#include "plugin/mongo/plugin_log_file.h"

namespace mongo {

pqx::args_ptr_t ExecTryReloadConfig(const pqx::args_ptr_t& input, CMongoPluginInstance& /*instance*/) {
    // Without a path, the file initialisation loads: the default one unless a set-up names another.
    const std::string path = input->GetStringOrDefault("filePath", GetPluginConfigPath());
    // Reports its failures to the logs and by its result; a refused file changes nothing.
    const bool loaded = LoadPluginConfig(path);

    pqx::args_ptr_t output = pqx::CPQXCommandArgs::Create();
    output->SetBoolean("isSuccess", loaded);
    return output;
}

pqx::args_ptr_t ExecInitMongoLog(const pqx::args_ptr_t& input, CMongoPluginInstance& /*instance*/) {
    const std::string path = input->GetString("logPath");
    const uint64_t maxSize = input->GetUInt64OrDefault("logMaxSize", kPluginLogMaxSize);
    const uint32_t maxFiles = input->GetUInt32OrDefault("logMaxAgesNum", kPluginLogMaxFiles);
    // The log counts its files in an int; it keeps at most 1000 archives anyway.
    const uint32_t kMaxCount = std::numeric_limits<int>::max();
    OpenPluginLogFile(path, maxSize, static_cast<int>(std::min(maxFiles, kMaxCount)));
    return pqx::CPQXCommandArgs::Create();
}

}  // namespace mongo
