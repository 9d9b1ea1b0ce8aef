#pragma once

#include <sys/types.h>

#include <string>

namespace disklib::vddk::api::impl {

// The replacements written into the import slots of the library's modules; same forms and results
// as the system's functions. Called by the library on any of its threads. HookedOpen64 refuses
// the host's firmware tables (-1, ENOENT) and passes a mode on only with O_CREAT or O_TMPFILE;
// HookedDlopen keeps the library's "libvixDiskLibVim" modules loaded for good (RTLD_NODELETE).
int HookedOpen64(const char* path, int flags, ...);
void* HookedDlopen(const char* file, int flags);

// The real functions behind the replacements (the system's by default), for tests.
struct SVddkRealFunctions {
    int (*open64)(const char* path, int flags, bool hasMode, mode_t mode);
    void* (*dlopen)(const char* file, int flags);
};
SVddkRealFunctions SetVddkRealFunctions(const SVddkRealFunctions& functions);
SVddkRealFunctions GetDefaultVddkRealFunctions();

// Puts the replacements into the library's modules ("libdiskLibPlugin.so", "libvmacore.so",
// "libvixDiskLib.so") for its lifetime and the real functions back when it goes. A module is taken
// from the library's "lib64" folder when it is there, else by name; a module that cannot be
// loaded ends the round with one error line. Never throws. Made and destroyed on one thread.
class CVddkLibHooks {
public:
    explicit CVddkLibHooks(const std::string& libDir);
    ~CVddkLibHooks();
    CVddkLibHooks(const CVddkLibHooks&) = delete;
    CVddkLibHooks& operator=(const CVddkLibHooks&) = delete;

private:
    std::string m_libDir;
};

}  // namespace disklib::vddk::api::impl
