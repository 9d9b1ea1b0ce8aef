#pragma once

#include <string>

namespace disklib::vddk::api::impl {

// The library's private directory for its temporary files, "orselagent_<pid>_" and six characters
// of mkdtemp's in the system's temporary directory (TMPDIR, else "/tmp"): created 0700 at the first
// call after the process started or after RemoveVddkTempDirectory, always under a name that did not
// exist, so nothing another user made beforehand is taken or stands in the way. A failure is "Failed
// to create temporary directory for VDDK". Any thread.
std::string GetVddkTempDirectory();
// Removes the directory and everything in it (links are removed, never followed) and forgets it.
// Failures are logged as warnings and the directory is kept. Removed at process exit otherwise.
void RemoveVddkTempDirectory();

// Writes "tmpconfig.ini" in the directory: every line of the source configuration file (none when
// the path is empty or names nothing), an empty line and "tmpDirectory = <directory>". A file of
// that name is replaced by a new one only we may read (never written through a link). Returns its
// path.
std::string CreateHookedVddkConfig(const std::string& directory, const std::string& source);

}  // namespace disklib::vddk::api::impl
