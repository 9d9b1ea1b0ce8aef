#pragma once

#include <string>

namespace util {

// The absolute path of the shared library (or executable) file that holds this code, found through
// the dynamic loader's record of the object containing one of its functions. The loader's name is
// resolved with realpath; when that fails, the process's file mappings are searched for a path that
// ends with the loader's file name (case ignored); then the loader's name itself when it is
// absolute; last the running executable. posix::errno_exc_t "Failed to get current binary path"
// when the loader knows no object at the address, exc::runtime_exc_t "Retrieved empty module path"
// when it has no file name for it; failures of the maps reader and the executable link pass on.
std::string GetOwnModulePath();

// realpath(3) for GetOwnModulePath (tests make it fail to reach the later steps). Installs a
// replacement (nullptr puts realpath back) and returns the previous one.
using RealPathFn = char* (*)(const char* path, char* resolved);
RealPathFn SetOwnModuleRealPath(RealPathFn resolve) noexcept;

}  // namespace util
