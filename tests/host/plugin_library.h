#pragma once

#include <set>
#include <string>
#include <string_view>

#include "tests/host/plugin_exports.h"

namespace testhost {

// The plug-in library loaded the way a host loads it: dlopen, then every export looked up by name
// at ZUPLUGIN_API_1.0 with dlvsym. Exports the library does not have stay null.
//
// The library is opened with RTLD_NODELETE: unloading it would run its static destructors at a
// moment the tests do not choose and make the leak checker lose sight of its memory. So the
// plug-in's process-wide state (the host log slot, the configuration) lives as long as the
// process; ctest runs each test case in a process of its own.
//
// Made and used on one thread.
class plugin_library_t {
public:
    // Throws std::runtime_error with dlerror's text when the library cannot be loaded.
    explicit plugin_library_t(const std::string& path);
    ~plugin_library_t();
    plugin_library_t(const plugin_library_t&) = delete;
    plugin_library_t& operator=(const plugin_library_t&) = delete;

    // The built library, named by the build.
    static std::string DefaultPath();
    // The list of the exports built so far (plugin/exports.txt), as the export check reads it.
    static std::string ExportsListPath();
    // The names in that list ('#' starts a comment).
    static std::set<std::string> ReadExportsList(const std::string& path = ExportsListPath());
    // True when the library at path is mapped into the process already (RTLD_NOLOAD).
    static bool IsLoaded(const std::string& path);

    const std::string& GetPath() const { return m_path; }
    const zu_exports_t& Exports() const { return m_exports; }
    // The names that resolved at the API version.
    const std::set<std::string>& ResolvedNames() const { return m_resolved; }
    bool Has(const std::string& name) const { return m_resolved.count(name) != 0; }

    // Looks a symbol up by name and version on this library; null when it is not there.
    void* FindSymbol(const std::string& name, const std::string& version) const;
    // Looks a symbol up by name alone (dlsym), as an unversioned host would.
    void* FindSymbol(const std::string& name) const;

private:
    std::string m_path;
    void* m_handle = nullptr;
    zu_exports_t m_exports;
    std::set<std::string> m_resolved;
};

// The number of threads of this process (entries of /proc/self/task).
int CountProcessThreads();
// The number of those whose name (as the kernel keeps it, at most 15 characters) begins with
// `namePrefix`; unlike the total, it does not count threads that a sanitizer starts on its own.
int CountProcessThreads(std::string_view namePrefix);

}  // namespace testhost
