/*
 * Owns one dlopen handle: construction either yields a loaded library or throws, so GetProc uses
 * the handle without checking it, and the destructor gives it back.
 */
#include "posix/files/posix_module.h"

#include <dlfcn.h>

#include "core/exc/runtime_exc.h"
#include "core/text/encoding.h"

namespace posix {

namespace {

// dlerror gives null when no error is pending, and a std::string cannot be built from null.
// Reading the text also clears it.
std::string LoaderText() {
    const char* text = ::dlerror();
    return text ? text : "";
}

}  // namespace

posix_module_t::posix_module_t(const std::string& path) : m_path(path) {
    m_handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (m_handle == nullptr)
        throw exc::runtime_exc_t("Dynamic library cannot be loaded. Path to library: [%1]. Error: [%2]", path,
                                 LoaderText());
}

posix_module_t::posix_module_t(const std::wstring& path) : posix_module_t(WideToUtf8NoThrow(path)) {}

posix_module_t::~posix_module_t() {
    if (m_handle != nullptr) ::dlclose(m_handle);  // nothing to do about a failure here
    m_handle = nullptr;
}

void* posix_module_t::GetProc(const std::string& name) const {
    ::dlerror();  // a text left from an earlier call would be taken for this one's
    void* address = ::dlsym(m_handle, name.c_str());
    const char* text = ::dlerror();
    // A symbol can resolve to null without an error; it counts as missing too, so callers never
    // receive null.
    if (address == nullptr || text != nullptr) {
        std::string message = "Failed to load " + name + ". Error = ";
        if (text != nullptr) message += std::string(text) + "\n";
        throw exc::runtime_exc_t(message);
    }
    return address;
}

}  // namespace posix
