#pragma once

#include <string>

// Paths of the queue file system: "QueueFS://" followed by a file name taken byte for byte (it may
// be empty and is never normalised). The scheme compares without letter case, names with it.
namespace fslib::queuefs {

std::string GetQueueFsPrefix();
bool IsQueueFsPath(const std::string& path);
// "Invalid QueueFS path: [<path>]" for a path of another scheme.
std::string GetQueueFsName(const std::string& path);
// Always with the prefix exactly as GetQueueFsPrefix spells it.
std::string MakeQueueFsPath(const std::string& name);

}  // namespace fslib::queuefs
