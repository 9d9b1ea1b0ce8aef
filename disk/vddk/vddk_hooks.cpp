#include "disk/vddk/vddk_hooks.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "core/format/format_message.h"
#include "disk/vddk/plthook/got_patch.h"
#include "logging/log_section.h"
#include "logging/trace.h"
#include "os/paths/path_text.h"

namespace disklib::vddk::api::impl {

namespace {

constexpr std::array<const char*, 3> kHookedLibraries = {"libdiskLibPlugin.so", "libvmacore.so",
                                                         "libvixDiskLib.so"};
constexpr std::array<const char*, 4> kBlockedPaths = {"/dev/mem", "/sys/firmware/efi/systab",
                                                      "/sys/firmware/dmi/entries/1-0/raw",
                                                      "/sys/firmware/dmi/tables/DMI"};

int RealOpen64(const char* path, int flags, bool hasMode, mode_t mode) {
    return hasMode ? ::open64(path, flags, mode) : ::open64(path, flags);
}

void* RealDlopen(const char* file, int flags) {
    return ::dlopen(file, flags);
}

std::atomic<int (*)(const char*, int, bool, mode_t)> g_open64{&RealOpen64};
std::atomic<void* (*)(const char*, int)> g_dlopen{&RealDlopen};

// The library's copy in its folder when there is one, so the hooks land on the object the
// binding loads; else by name, as the dynamic linker finds it.
void* LoadHookedLibrary(const std::string& libDir, const char* name) {
    if (!libDir.empty()) {
        const std::string inFolder = util::PathCombine(util::PathCombine(libDir, "lib64"), name);
        struct stat st {};
        if (::stat(inFolder.c_str(), &st) == 0) {
            if (void* handle = ::dlopen(inFolder.c_str(), RTLD_NOW)) return handle;
        }
    }
    return ::dlopen(name, RTLD_NOW);
}

std::string DlErrorText() {
    const char* error = ::dlerror();
    return error ? error : "unknown";
}

}  // namespace

int HookedOpen64(const char* path, int flags, ...) {
    if (path) {
        for (const char* blocked : kBlockedPaths) {
            if (std::strcmp(path, blocked) == 0) {
                errno = ENOENT;
                return -1;
            }
        }
    }
    bool hasMode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    mode_t mode = 0;
    if (hasMode) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    return g_open64.load()(path, flags, hasMode, mode);
}

void* HookedDlopen(const char* file, int flags) {
    if (file && std::strstr(file, "libvixDiskLibVim")) flags |= RTLD_NODELETE;
    return g_dlopen.load()(file, flags);
}

SVddkRealFunctions SetVddkRealFunctions(const SVddkRealFunctions& functions) {
    SVddkRealFunctions previous{g_open64.load(), g_dlopen.load()};
    g_open64.store(functions.open64 ? functions.open64 : &RealOpen64);
    g_dlopen.store(functions.dlopen ? functions.dlopen : &RealDlopen);
    return previous;
}

SVddkRealFunctions GetDefaultVddkRealFunctions() {
    return SVddkRealFunctions{&RealOpen64, &RealDlopen};
}

CVddkLibHooks::CVddkLibHooks(const std::string& libDir) : m_libDir(libDir) {
    logging::trace_t trace(logging::dsk_section, "Settings VDDK hooks");
    for (const char* name : kHookedLibraries) {
        // Never closed: the library keeps its modules for the rest of the process.
        void* handle = LoadHookedLibrary(m_libDir, name);
        if (!handle) {
            logging::dsk_section.Error(FormatMessage(
                "Unable to set install hook %2: failed to open library %1", name, DlErrorText()));
            return;
        }
        SGotPatchModule* module = nullptr;
        if (GotPatchOpenByHandle(&module, handle) != kGotPatchOk) {
            logging::dsk_section.Error(
                FormatMessage("Failed to open library %1 to set hook %2", name, GotPatchLastError()));
            return;
        }
        if (GotPatchReplace(module, "open64", reinterpret_cast<void*>(&HookedOpen64), nullptr) != kGotPatchOk)
            logging::dsk_section.Warning(
                FormatMessage("Failed to set open64 function hook from library %1", name));
        if (GotPatchReplace(module, "dlopen", reinterpret_cast<void*>(&HookedDlopen), nullptr) != kGotPatchOk)
            logging::dsk_section.Warning(
                FormatMessage("Failed to set dlopen function hook from library %1", name));
        GotPatchClose(module);
    }
    trace.Ok();
}

CVddkLibHooks::~CVddkLibHooks() {
    logging::trace_t trace(logging::dsk_section, "Removing VDDK hook");
    int (*realOpen64)(const char*, int, ...) = &::open64;
    void* (*realDlopen)(const char*, int) = &::dlopen;
    for (const char* name : kHookedLibraries) {
        void* handle = LoadHookedLibrary(m_libDir, name);
        if (!handle) {
            logging::dsk_section.Error(
                FormatMessage("Unable to remove hook: failed to open library %1", name));
            return;
        }
        SGotPatchModule* module = nullptr;
        const int32_t opened = GotPatchOpenByHandle(&module, handle);
        // Drops the reference taken just now; the one taken when the hooks went in stays.
        ::dlclose(handle);
        if (opened != kGotPatchOk) {
            logging::dsk_section.Error(
                FormatMessage("Failed to open library %1 to remove hook %2", name, GotPatchLastError()));
            return;
        }
        if (GotPatchReplace(module, "open64", reinterpret_cast<void*>(realOpen64), nullptr) != kGotPatchOk)
            logging::dsk_section.Warning(
                FormatMessage("Failed to remove open64 function hook from library %1", name));
        if (GotPatchReplace(module, "dlopen", reinterpret_cast<void*>(realDlopen), nullptr) != kGotPatchOk)
            logging::dsk_section.Warning(
                FormatMessage("Failed to remove dlopen function hook from library %1", name));
        GotPatchClose(module);
    }
    trace.Ok();
}

}  // namespace disklib::vddk::api::impl
