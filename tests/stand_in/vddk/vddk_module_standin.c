/* The two companion modules of the virtual disk library stand-in, "libdiskLibPlugin.so" and
 * "libvmacore.so" (tests only): each opens files and loads modules through its own imports of
 * open64 and dlopen when a test asks, as the vendor's modules do on their own. VDDKSI_MODULE names
 * the build ("plugin" or "vmacore"). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>

#define VDDKSI_EXPORT __attribute__((visibility("default")))
#define VDDKSI_JOIN2(a, b) a##b
#define VDDKSI_JOIN(a, b) VDDKSI_JOIN2(a, b)
#define VDDKSI_NAME(suffix) VDDKSI_JOIN(VDDKSI_JOIN(vddksi_, VDDKSI_MODULE), suffix)

VDDKSI_EXPORT int VDDKSI_NAME(_open)(const char* path, int flags) { return open64(path, flags, 0600); }

VDDKSI_EXPORT void* VDDKSI_NAME(_dlopen)(const char* name, int flags) { return dlopen(name, flags); }
