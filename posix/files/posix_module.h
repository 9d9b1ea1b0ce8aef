#pragma once

#include <string>

namespace posix {

// A shared library loaded with dlopen(RTLD_NOW | RTLD_GLOBAL) for as long as the object lives:
// every symbol is bound at load and becomes visible to libraries loaded later. Addresses from
// GetProc are valid only while the object lives. No lock of its own: dlsym and dlerror keep their
// state per thread, so several threads may call GetProc at once.
class posix_module_t {
public:
    // exc::runtime_exc_t "Dynamic library cannot be loaded. Path to library: [<path>]. Error:
    // [<dlerror>]".
    explicit posix_module_t(const std::string& path);
    // The path converted to UTF-8 (an empty path when it cannot be converted).
    explicit posix_module_t(const std::wstring& path);
    virtual ~posix_module_t();
    posix_module_t(const posix_module_t&) = delete;
    posix_module_t& operator=(const posix_module_t&) = delete;

    // The address of an exported symbol. exc::runtime_exc_t "Failed to load <name>. Error =
    // <dlerror>\n" when it is missing (without the line feed when the loader gives no text).
    void* GetProc(const std::string& name) const;

    const std::string& GetPath() const { return m_path; }

private:
    std::string m_path;
    void* m_handle = nullptr;
};

}  // namespace posix
