#pragma once

#include <cstdint>
#include <string>

namespace mongo {

// The plug-in's settings: one process-wide record shared by every instance, and a value type for
// the records a load fills.
struct SPluginConfig {
    bool isVerboseMongoDriverLogging = false;
    uint16_t processingBufferSizeMult = 12;

    bool IsVerboseMongoDriverLogging() const { return isVerboseMongoDriverLogging; }
    uint16_t GetProcessingBufferSizeMult() const { return processingBufferSizeMult; }
};

// The process-wide record and the temporary folder beside it are shared by every instance, so a
// reload (ZuInitPlugin, "TryReloadConfig") may come while other threads make connections and
// queues: any thread, each read a copy and each write whole, under the one lock that guards both.
// (The results are const so that an assignment meant for the shared value does not compile.)

// A copy of the process-wide record, {false, 12} until a configuration file is loaded.
const SPluginConfig GetPluginConfig();
void SetPluginConfig(const SPluginConfig& record);

// The folder under which temporary instance directories are made: "/tmp/orselmongo" until a
// configuration file sets tempDir.
const std::string GetDefaultTempDir();
void SetDefaultTempDir(const std::string& folder);

// The file ZuInitPlugin loads, and the default of "TryReloadConfig".
inline constexpr char kDefaultPluginConfigPath[] = "/etc/orselagent_mongoplg.conf";
// Names another file in place of the default one for ZuInitPlugin; such a file passes the same
// owner and mode checks (root, root, 0644). Lets tests and staging set-ups load a file of their
// own without touching /etc.
inline constexpr char kPluginConfigPathVariable[] = "ZU_MONGOPLG_CONFIG";

// The path ZuInitPlugin loads: the variable's value when it is set and not empty, else the default.
std::string GetPluginConfigPath();

// Reads the file at path and applies it to the record (both fields: an option the file lacks gets
// its default) and to the temporary folder (only when the file sets tempDir). Reports to the host
// log: "Config loaded from [%1]" on success; a failure after the file was read at warning level.
// A missing or refused file is reported to the "mongo_lib" section only. Nothing is applied
// unless the whole file is valid. Never throws.
bool LoadPluginConfig(SPluginConfig& record, const std::string& path);
// The same for the process-wide record, which gets the record and the folder of the file together:
// of two loads at once, the settings of one stay whole.
bool LoadPluginConfig(const std::string& path);

}  // namespace mongo
