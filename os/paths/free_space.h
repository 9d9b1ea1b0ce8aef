#pragma once

#include <cstdint>
#include <string>

namespace util {

// Throws exc::runtime_exc_t when the folder has less than requiredBytes available to an
// unprivileged process: "Insufficient disk space. Folder: [<folder>]. Requested space: [<n>].
// Available free space: [<n>]." (numbers grouped with ","). A folder on an ESXi datastore
// ("/vmfs/volumes/<name>") is measured by the host's tool instead: "Insufficient disk space. VMFS
// volume [<root>]. Requested space: [<n>]." Boost's filesystem_error passes unchanged. Any thread.
void CheckFreeSpace(const std::string& folder, uint64_t requiredBytes);

// The bytes available to an unprivileged process in the folder that holds the path (the path up
// to its last separator).
uint64_t GetFreeSpace(const std::string& path);

// True for a path below "/vmfs/volumes/" (letter case ignored); volumeRoot gets the path up to the
// first "/" or "\" after that prefix, or the whole path. Untouched when false.
bool IsVmfsPath(const std::string& path, std::string& volumeRoot);

// Runs the datastore tool with "-P" and the volume root as plain arguments (no shell) and reads
// the label and capacity lines of its report: true when at least requiredBytes are available.
// A missing tool or a report without those lines gives false (and a warning); failing to run or
// wait for the tool throws with the message "Failed to retrieve the amount of free space available
// of the VMFS volume. Volume: [<root>].".
bool CheckVmfsFreeSpace(const std::string& volumeRoot, uint64_t requiredBytes);

// The datastore tool, "/usr/sbin/vmkfstools" unless set otherwise; returns the previous path.
// Set before the checks run (tests put a stand-in here).
std::string SetVmfsToolPath(const std::string& path);
std::string GetVmfsToolPath();

}  // namespace util
