#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace fslib::lindir {

// The directory and status calls of the enumeration, through the POSIX layer's system-call table.
// Failures of the Open/Get/Close/Fstat forms throw posix::errno_exc_t with the errno of the call.

// "Failed to open dir: <path>".
DIR* OpenDir(const std::string& path);
// "Failed to get dir descriptor: <path>".
int GetDirFd(DIR* dir, const std::string& path);
// "Failed to close dir".
void CloseDir(DIR* dir);
// "Failed to call fstat: <path>, file descriptor: <fd>".
void FstatFd(int fd, struct stat& status, const std::string& path);

// Never throw: a warning ("Unable to get stat for item [<path>]. <text>" / "Unable to get lstat ...")
// and false; the lstat form hands out the errno. errno is kept across the warning.
bool StatItem(const std::string& path, struct stat& status);
bool LstatItem(const std::string& path, struct stat& status, int& error);

bool IsDotEntry(const dirent& entry);

// True when the directory holds no entry (onlyDirectories false) or no subdirectory (true). The
// subdirectory test gives up after 1002 entries and answers false: a directory that large counts as
// having subdirectories. Throws when the directory cannot be opened.
bool IsDirEmpty(const std::string& path, bool onlyDirectories);

// The target of a link of expectedLength bytes; false (with a warning) when readlink fails or the
// target turned out longer than expected.
bool ReadLinkTarget(const std::string& path, std::string& target, uint64_t expectedLength);

}  // namespace fslib::lindir
