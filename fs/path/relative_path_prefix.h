#pragma once

#include <string>

namespace fslib::relative {

// "RelativePath://", the scheme prefix of paths mapped through the process context's registered
// prefixes. The scheme registry does not serve it: the relative back-end is made on its own.
std::string GetPathPrefix();

}  // namespace fslib::relative
