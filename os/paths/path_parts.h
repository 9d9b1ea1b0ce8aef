#pragma once

#include <string>

namespace util {

// The characters after the last "\" or "/"; the whole path when it has neither.
std::string GetFileName(const std::string& path);

// The path up to and including its last "\" or "/". The whole path when it has no separator,
// when its only separator is the first character, or when it is a server name after two
// backslashes ("\\server").
std::string GetFolderPath(const std::string& path);

}  // namespace util
