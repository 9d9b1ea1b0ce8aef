#pragma once

#include <string>

namespace posix {

// Whether any process uses the path (see posix::proc::FindProcessesUsingPath). Any thread.
bool IsPathInUse(const std::string& path);

}  // namespace posix
