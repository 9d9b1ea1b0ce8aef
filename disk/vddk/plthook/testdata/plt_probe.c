/* A shared object for the import-slot tests: it calls open64 and dlopen through its own imports. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>

__attribute__((visibility("default"))) int plt_probe_open(const char* path) {
    return open64(path, O_RDONLY);
}

__attribute__((visibility("default"))) void* plt_probe_dlopen(const char* name) {
    return dlopen(name, RTLD_NOW | RTLD_NOLOAD);
}
