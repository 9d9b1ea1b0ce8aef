/*
 * Opens a shared library, fills a table of function pointers by expanding one macro over the
 * export list, and records which names resolved. Lookups after construction go through the handle
 * that the constructor keeps. The static helpers need no object: they read the list of names from
 * a text file, or probe whether a library is already mapped. Two free functions count the threads
 * of the process from /proc.
 */
#include "tests/host/plugin_library.h"

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace testhost {

plugin_library_t::plugin_library_t(const std::string& path) : m_path(path) {
    // RTLD_NOW makes a reference that cannot be resolved fail here instead of at the first call;
    // RTLD_LOCAL keeps the library's symbols from satisfying lookups of libraries loaded later.
    m_handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (m_handle == nullptr) {
        // dlerror clears its text once read, so it is called once and the pointer kept.
        const char* error = ::dlerror();
        throw std::runtime_error("Cannot load the plug-in library [" + path +
                                 "]: " + (error ? error : "unknown error"));
    }
#define ZU_HOST_RESOLVE(name)                                                \
    if (void* symbol = FindSymbol(#name, kPluginApiVersion)) {               \
        m_exports.name = reinterpret_cast<decltype(m_exports.name)>(symbol); \
        m_resolved.insert(#name);                                            \
    }
    ZU_PLUGIN_EXPORT_LIST(ZU_HOST_RESOLVE)
#undef ZU_HOST_RESOLVE
}

plugin_library_t::~plugin_library_t() {
    if (m_handle != nullptr) ::dlclose(m_handle);
}

std::string plugin_library_t::DefaultPath() {
    return ZU_PLUGIN_LIBRARY_PATH;
}

std::string plugin_library_t::ExportsListPath() {
    return ZU_PLUGIN_EXPORTS_LIST;
}

std::set<std::string> plugin_library_t::ReadExportsList(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("Cannot read the exports list [" + path + "].");
    std::set<std::string> names;
    std::string line;
    while (std::getline(in, line)) {
        // Without a '#', find gives npos and substr keeps the whole line.
        line = line.substr(0, line.find('#'));
        const auto begin = line.find_first_not_of(" \t\r");
        if (begin == std::string::npos) continue;
        const auto end = line.find_last_not_of(" \t\r");
        names.insert(line.substr(begin, end - begin + 1));
    }
    return names;
}

bool plugin_library_t::IsLoaded(const std::string& path) {
    // A successful probe takes a reference of its own, which the dlclose below gives back.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    ::dlclose(handle);
    return true;
}

void* plugin_library_t::FindSymbol(const std::string& name, const std::string& version) const {
    return ::dlvsym(m_handle, name.c_str(), version.c_str());
}

void* plugin_library_t::FindSymbol(const std::string& name) const {
    return ::dlsym(m_handle, name.c_str());
}

int CountProcessThreads() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

int CountProcessThreads(std::string_view namePrefix) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        // A thread that ended meanwhile has no name left to read.
        if (std::getline(comm, name) && name.starts_with(namePrefix)) ++count;
    }
    return count;
}

}  // namespace testhost
