#pragma once

#include <string>

namespace storeonce {

// The file into which the Catalyst library writes the log of one session ("CmdSession",
// "DataSession"): beside the process log, with the session name before ".log" (agent.log gives
// agent.DataSession.log). When that file cannot be had, the same name in the private directory
// "StoreOnceLog" of the agent's temporary folder, used only when that folder passes
// posix::CheckAgentTempFolder; as the last resort "/dev/null". The fallback is announced on the
// "nfs" section. Fails only when the process log has no file. Any thread.
std::string GetSessionLogFilePath(const std::wstring& sessionName);

// True when the path is a regular file of the effective user, made here when missing (mode 0600,
// never through a symbolic link). Anything else, or a failure, is logged on the "nfs" section and
// gives false.
bool EnsureFileExists(const std::string& path);

}  // namespace storeonce
