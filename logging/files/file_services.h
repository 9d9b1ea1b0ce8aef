#pragma once

#include <sys/types.h>

#include <string>

// The few file-system services of the local file-system layer that the log files use, in one
// place.
namespace logging::files {

// The part of the path before its last "/"; "/" for a name right below the root; "." for a
// bare name.
std::string GetParentPath(const std::string& path);
// Creates the directory and every missing parent with the mode (set explicitly, so the umask
// does not matter); an existing directory is left as it is.
void CreateDirectories(const std::string& path, mode_t mode);
// True when anything, a dangling symbolic link included, is at the path.
bool EntryExists(const std::string& path);
void RemoveFile(const std::string& path);
// The base joined with the name: the name for an empty base, no separator doubled.
std::string JoinPath(const std::string& base, const std::string& name);
// Shifts the numbered copies of a file: the copy with the count is removed, every other one gets
// the next number, so that the path itself is free afterwards.
void AgeFiles(const std::string& path, const std::string& extension, int count);

}  // namespace logging::files
