#pragma once

// Directory creation and removal by path. Creation understands Windows UNC and long-path forms so
// that it never tries to create a server or a share; on this platform they are ordinary text.
// Stateless; any thread.

#include <list>
#include <string>
#include <vector>

#include "core/text/str.h"
#include "os/fileinfo/file_info.h"

namespace util {

// The default separator set of directory creation: backslash and slash.
extern const std::wstring g_createDirectorySeparators;

// Creates every missing directory of the path up to its last separator (text after it is not a
// directory), each with mode 0755 before the umask. With skipRoot the server and share of a UNC
// path and the drive of a long path are never created.
void CreateDirectoryRecursive(const std::wstring& path, bool skipRoot, const std::wstring& separators);
void CreateDirectoryRecursive(const std::string& path, bool skipRoot, const std::string& separators);
void CreateDirectoryRecursive(const std::wstring& path);
void CreateDirectoryRecursive(const std::string& path);
// The directory and its missing parents (a/b creates a/ and a/b/).
void CreateDirectory(const std::string& path);
void CreateDirectory(const std::wstring& path);
// Creates the folder of a file path when it is missing.
void EnsureParentDirectory(const std::wstring& path);
void EnsureParentDirectory(const std::string& path);

// Removes the directory and everything below it; the first failure ends the removal. A symbolic
// link inside the tree is removed as a link, never followed. The emptied directory itself goes by
// rmdir: an entry renamed over its name meanwhile is no directory, stays, and fails the removal.
void RemoveDirectoryRecursive(const std::string& path);
void RemoveDirectoryRecursive(const std::wstring& path);
void RemoveDirectoryRecursive(const str_t& path);
// Removes what it can below the directory, going on past failures; the top folder stays when
// keepRoot, else it goes by rmdir as above (an entry renamed over its name stays, with a warning).
// Links inside the tree are removed as links.
void RemoveDirectoryTree(const std::string& path, bool keepRoot, bool skipAccessCheck);
void RemoveDirectoryTree(const std::wstring& path, bool keepRoot, bool skipAccessCheck);
void RemoveDirectoryTree(const str_t& path, bool keepRoot, bool skipAccessCheck);
bool IsDirectoryEmpty(const std::string& path);
bool IsDirectoryEmpty(const std::wstring& path);
bool IsDirectoryEmpty(const str_t& path);

// Names (without folder) of the regular files in the directory that end with "." + extension,
// without regard to case; an empty list for a missing directory.
std::vector<std::wstring> fs_get_filenames_list(const std::wstring& directory, const std::wstring& extension);
std::vector<std::wstring> fs_get_filenames_list(const std::string& directory, const std::string& extension);
// Not available on this platform: always throws std::logic_error.
std::list<CFileInfo> GetFilesFromDir(const std::string& directory);

}  // namespace util
