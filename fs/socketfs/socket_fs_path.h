#pragma once

#include <string>

namespace fslib::socketfs {

// Splits a socket file-system path after its scheme (whose letters are not compared here) at the
// first ";": the socket path cannot hold one, the file path can. "No delimiter found." without one;
// failures carry "Failed to parse fs_path: <path>.".
void ParseFsPath(const std::string& fsPath, std::string& socketPath, std::string& filePath);

}  // namespace fslib::socketfs
