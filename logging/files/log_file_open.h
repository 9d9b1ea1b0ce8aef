#pragma once

#include <boost/shared_ptr.hpp>
#include <exception>
#include <list>
#include <string>

#include "logging/receiver/log_file.h"

namespace logging {

// Finding, creating and opening the file of the process log. Directories are made with mode
// 02750, files with 0640: the log holds host, user and database names, paths, command lines and
// the crash handler's registers, for the agent's user and the operators of the set-group-ID
// folder's group only. A log folder (made or found) is used only when no other user can steer
// it: util::OpenCheckedFolder's rule, no link on the way, each folder the agent's user's or
// root's, the folder itself not writable by others. A path that cannot be created or whose
// folder is refused is replaced by the file of the same name in the agent's temporary folder
// (made with mode 02750, checked the same way). Files are opened below the held folder and never
// through a symbolic link at their name, and only a regular file of the effective user is used.
// A file that another process holds is replaced by a numbered sibling (x.log, x.1.log, x.2.log
// ...). Without noFollow a link at the log path gives the path up like any refusal (the next path
// or the fallback); with noFollow it is refused and the log is not opened.
//
// No shared state and no lock: they run on the thread that sets the log up.

constexpr unsigned kLogFolderMode = 02750;
constexpr unsigned kLogFileMode = 0640;
constexpr unsigned kAlternativeLogFolderMode = 02750;
constexpr int kMaxLockedLogAttempts = 1000;

// Creates and checks the folder and creates the file below it without following a link (an
// existing file is kept, never truncated), then posix::CheckAndNarrowLogFile: the file is a
// regular file of the effective user, given the mode 0640. A symbolic link at the path is
// left alone (nothing is created or changed through it): with noFollow this returns and opening
// the log refuses it, without it this throws. Throws posix::errno_exc_t "Cannot create a log
// file." (ELOOP for a link), CheckAndNarrowLogFile's failures, or the folder's failure or refusal
// ("The log folder [<folder>] is not used: ...").
void CreateLogFile(const std::string& path, bool noFollow = false);

// The file of the same name in the agent's temporary folder, whose folder is created and
// checked. A bare file name has none: lastFailure is rethrown, or without one exc::runtime_exc_t
// "Failed to get alternative log path for path '<path>'".
std::string GetAlternativeLogPath(const std::string& path, std::exception_ptr lastFailure);

// CreateLogFile of the path, or the alternative path when that fails.
void CreateLogFileOrAlternative(const std::string& path, std::string& chosen, bool noFollow = false);

// The first path of the list whose file can be created; when none can, the alternative of the
// first. Throws exc::runtime_exc_t "Log paths list is empty." for an empty list.
void SelectLogPath(const std::list<std::string>& paths, std::string& chosen, bool noFollow = false);

// Whether the path lies directly in the agent's temporary folder.
bool IsAgentTempLogPath(const std::string& path);

// A locked receiver on the path or on the first numbered sibling (1 to 999) that no one else
// holds; opened stores the name actually opened. Throws exc::runtime_exc_t "All log files are
// locked." when all 1000 are held, and any other failure at once.
boost::shared_ptr<receiver::log_file_t> OpenLockedLogFile(const std::string& path, std::string& opened,
                                                          bool noFollow);

// SelectLogPath, OpenLockedLogFile and an initial size check (a file already over the limit is
// archived first). Never throws: a failure appends "Error: Failed to initialize log [<first
// path>]." and "Error: " with the cause to setupLines and returns an empty pointer.
boost::shared_ptr<receiver::log_file_t> OpenLogFile(const std::list<std::string>& paths, bool noFollow,
                                                    std::list<std::string>& setupLines);
// The same for one path, with CreateLogFileOrAlternative.
boost::shared_ptr<receiver::log_file_t> OpenSingleLogFile(const std::string& path, bool noFollow,
                                                          std::list<std::string>& setupLines);

}  // namespace logging
