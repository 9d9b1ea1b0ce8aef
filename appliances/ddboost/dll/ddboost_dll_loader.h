#pragma once

#include <boost/shared_ptr.hpp>
#include <map>
#include <string>
#include <vector>

#include "core/text/no_case.h"

namespace ddboost {

// The DD Boost client library, opened at run time from the process-wide library folder with every
// entry point resolved by name at once: a loader exists only fully loaded, so a library that
// lacks any listed entry point is never used. The library stays loaded while the loader lives.
//
// Threads: the table is written only by the constructor; afterwards any number of threads may
// look up addresses at once. Not copied; shared through a reference-counted pointer.
class CDDBoostDllLoader {
public:
    // The library folder, "/opt/orsel/transport/ddboost" until SetDllPath changes it.
    static std::wstring GetDllPath();
    // Writes the warning "DDBoost dll path has been changed. New path: [<dir>]" and replaces the
    // folder. A library already loaded stays in use; only later loads read the new folder.
    static void SetDllPath(const std::wstring& dir);
    // "libDDBoost.so".
    static std::wstring GetDllName();
    // A new loader over the current folder.
    static boost::shared_ptr<CDDBoostDllLoader> Create();
    // The entry points resolved at load, in resolve order.
    static const std::vector<std::wstring>& GetEntryPointNames();

    // Loads <dir>/libDDBoost.so (no second "/" when dir ends with one) under the trace "Loading
    // DDBoost Dll library from directory '<dir>'" and resolves the table. The loader's failures
    // propagate (lin::CDLOpenExc "Failed to open library [<path>]: <text>." or "Failed to load
    // symbol [<name>]: <text>."); a library opened before a failed resolve is closed again.
    explicit CDDBoostDllLoader(const std::wstring& dir);
    // Writes "Destroying DDBoost Dll library instance." and unloads; an unload failure is logged.
    ~CDDBoostDllLoader();
    CDDBoostDllLoader(const CDDBoostDllLoader&) = delete;
    CDDBoostDllLoader& operator=(const CDDBoostDllLoader&) = delete;

    // The address under the name, compared without regard to case; never null. A name not in the
    // table fails with "Function '<name>' was not found in DDBoost Library.".
    void* GetFunction(const std::wstring& name) const;
    // For an entry point that is not resolved at load: looks it up in the loaded library now. A
    // library without it fails as GetFunction does for an unknown name. Any thread.
    void* ResolveFunction(const std::wstring& name) const;

    const std::wstring& GetLibraryPath() const { return m_libraryPath; }

private:
    std::wstring m_libraryPath;
    void* m_module = nullptr;
    std::map<std::wstring, void*, util::SNoCaseLess> m_table;
};

}  // namespace ddboost
