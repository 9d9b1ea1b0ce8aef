/*
 * Wraps dlopen, dlsym and dlclose so that failures become CDLOpenExc carrying the dlerror text.
 * LoadLibrary turns that exception into a logged warning and a null result, which
 * LoadLibraryFromList takes as the cue to try the next path.
 */
#include "os/system/dynamic_library.h"

#include <dlfcn.h>

#include "logging/log_section.h"
#include "os/system/dl_open_exc.h"

namespace lin {

void* DlOpen(const std::string& path, int flags) {
    if (void* handle = ::dlopen(path.c_str(), flags)) return handle;
    // dlerror hands its text out once and then clears it, so it is read a single time and kept.
    if (const char* text = ::dlerror())
        throw CDLOpenExc("Failed to open library [%1]: %2.", path, std::string(text));
    throw CDLOpenExc("Failed to open library [%1]: Unknown error.", path);
}

void* DlSym(void* handle, const std::string& name) {
    ::dlerror();  // a text left from an earlier call would be taken for this one's
    if (void* address = ::dlsym(handle, name.c_str())) return address;
    if (const char* text = ::dlerror())
        throw CDLOpenExc("Failed to load symbol [%1]: %2.", name, std::string(text));
    // Reached for a symbol that exists with the value 0: dlsym returns null, yet dlerror has
    // nothing to report.
    throw CDLOpenExc("Failed to load symbol [%1]: Unknown error.", name);
}

void DlClose(void*& handle) {
    // glibc's dlclose does not survive a null handle.
    if (handle == nullptr)
        throw CDLOpenExc("Failed to unload library: %1.", std::string("no library is open"));
    // On failure the throw comes before the reset below, so the caller still holds the handle.
    if (::dlclose(handle) != 0) {
        const char* text = ::dlerror();
        throw CDLOpenExc("Failed to unload library: %1.", std::string(text ? text : ""));
    }
    handle = nullptr;
}

void* LoadLibrary(const std::string& path, int flags) {
    try {
        logging::default_section.Message(FormatMessage("Trying to load library [%1].", path));
        void* handle = DlOpen(path, flags);
        logging::default_section.Message(FormatMessage("Library [%1] was loaded successfully.", path));
        return handle;
    } catch (const std::exception& e) {
        logging::default_section.WarningFmt("Failed to load library [%1].", path, e);
        return nullptr;
    }
}

void* LoadLibraryFromList(const std::vector<std::string>& paths, int flags) {
    for (const std::string& path : paths) {
        if (void* handle = LoadLibrary(path, flags)) return handle;
    }
    return nullptr;
}

}  // namespace lin
