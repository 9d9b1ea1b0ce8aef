#pragma once

#include <string>

#include "posix/files/posix_module.h"

namespace lin {

// A loaded shared library (dlopen with RTLD_NOW | RTLD_GLOBAL) for as long as the object lives;
// its entry points come from GetProc. Failures as posix::posix_module_t's.
class lin_module_t : public posix::posix_module_t {
public:
    explicit lin_module_t(const std::string& path) : posix_module_t(path) {}
    explicit lin_module_t(const std::wstring& path) : posix_module_t(path) {}
};

}  // namespace lin
