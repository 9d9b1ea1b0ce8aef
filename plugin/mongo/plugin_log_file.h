#pragma once

#include <cstdint>
#include <string>

namespace mongo {

// The plug-in's own log file and its limits when verbose driver logging is on at initialisation.
inline constexpr char kPluginLogFileName[] = "orsel_zumongoplg.log";
inline constexpr uint64_t kPluginLogMaxSize = 15728640;  // 15 MiB per file
inline constexpr int kPluginLogMaxFiles = 10;
// Names another folder for that file in place of the agent's log folder ("/var/log/orsel"), so
// that tests and staging set-ups write below a folder of their own.
inline constexpr char kPluginLogFolderVariable[] = "ZU_MONGOPLG_LOG_DIR";

// Opens the process log on the file (debug off, masking off, size check on, links followed) and
// sets its limits; a log already on that file is kept. A file that cannot be opened is reported in
// the log's set-up lines, which wait in the process log until a later set-up succeeds.
void OpenPluginLogFile(const std::string& path, uint64_t maxSize, int maxFiles);

// The plug-in's own log file: kPluginLogFileName in the folder the variable names, or else in the
// agent's log folder.
std::string GetPluginLogFilePath();

// OpenPluginLogFile on GetPluginLogFilePath with the limits above.
void OpenDefaultPluginLogFile();

}  // namespace mongo
