#pragma once

#include <string>

// Paths of the in-memory file system: "MemFs://" followed by a file name that is taken byte for
// byte (it may be empty and is never normalised). The scheme compares without letter case, names
// with it.
namespace fslib::memfs {

std::string GetMemFsPrefix();
bool IsMemFsPath(const std::string& path);
// "Invalid MemFS path: [<path>]" for a path of another scheme.
std::string GetMemFsName(const std::string& path);
// Always with the prefix exactly as GetMemFsPrefix spells it.
std::string MakeMemFsPath(const std::string& name);

}  // namespace fslib::memfs
