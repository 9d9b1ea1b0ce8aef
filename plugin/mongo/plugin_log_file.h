#pragma once

#include <cstdint>
#include <string>

namespace mongo {

// The plug-in's own log file and its limits when verbose driver logging is on at initialisation.
inline constexpr char kPluginLogFileName[] = "orsel_zumongoplg.log";
inline constexpr uint64_t kPluginLogMaxSize = 15728640;  // 15 MiB per file
inline constexpr uint32_t kPluginLogMaxFiles = 10;

// Opens the process log on the file (debug off, masking off, size check on, clean-up off) and
// sets its rotation limits. Throws when the file cannot be opened.
void OpenPluginLogFile(const std::string& path, uint64_t maxSize, uint32_t maxFiles);

// OpenPluginLogFile on kPluginLogFileName in the agent's log folder with the limits above.
void OpenDefaultPluginLogFile();

}  // namespace mongo
