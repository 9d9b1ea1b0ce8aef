#pragma once

#include <cstdint>
#include <string>

namespace posix {

// The agent's temporary folder, "/tmp/OrselBackup" unless replaced (tests put it in their own
// folder); an empty folder restores the default. Any thread.
//
// GetAgentTempFolder makes the folder when missing (mode 02750) and checks it
// (CheckAgentTempFolder's rule). One that is refused (another user made that name first, or may
// write to it) is replaced, for the rest of the process, by a private folder made by mkdtemp
// beside it ("<folder>.XXXXXX", mode 02750), with the warning "<refusal> Using the private folder
// [<folder>] instead."; where none can be made, or the configured folder cannot even be examined,
// the configured folder is given and its users meet its refusal themselves.
std::string GetAgentTempFolder();
void SetAgentTempFolder(const std::string& folder);

// The name in the agent's temporary folder (GetAgentTempFolder's); the name itself is neither
// tested nor created.
std::string GetAgentTempPath(const std::string& name);

// The fallback place of a log file: the file of the same name in the agent's temporary folder.
// False, and out unchanged, for a bare file name. The folder is not created here.
bool GetAgentTempLogPath(const std::string& path, std::string& out);

// Throws exc::runtime_exc_t unless the folder is a real directory (not a symbolic link), owned by
// the effective user or by root, and not writable by others, reached from the root through
// folders that are the effective user's or root's and, where others may write, sticky
// (util::OpenCheckedFolder): a shared folder such as /tmp must not let another user choose where
// the log goes. A folder that cannot be opened throws posix::errno_exc_t.
void CheckAgentTempFolder(const std::string& folder);
// How the refusals name the agent's temporary folder.
inline constexpr char kAgentTempFolderRole[] = "The agent's temporary folder";

// The log limits of the agent configuration file (lin::GetAgentConfigPath): "AgentMaxLogSize"
// into maxSize and, only when that was read, "AgentMaxLogCount" into maxCount. True when both
// were read; values not read are left as the caller set them.
bool ReadAgentLogSettings(uint64_t& maxSize, int32_t& maxCount);

}  // namespace posix
