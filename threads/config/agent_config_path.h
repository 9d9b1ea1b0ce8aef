#pragma once

#include <string>

namespace lin {

// The agent configuration file, "/etc/OrselAgentConfig". Every reader of the agent's key=value
// options asks here, so a test (or a host with another layout) can point them all at one file.
// Any thread may call these; the path is guarded by a mutex of its own.
std::string GetAgentConfigPath();
// An empty path restores the default.
void SetAgentConfigPath(const std::string& path);

}  // namespace lin
