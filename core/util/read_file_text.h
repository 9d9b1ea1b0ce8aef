#pragma once

#include <string>

namespace util {

// The whole content of a (small) file, read through a descriptor that closes on exec: the short
// readings of the kernel's process files and of configuration files that std::ifstream would make
// through an inheritable descriptor, which a child started on another thread meanwhile could take
// along. False, with errno of the failing call and text left as far as it was read, when the file
// cannot be opened or read. Stateless; any thread.
bool ReadFileText(const std::string& path, std::string& text);

}  // namespace util
