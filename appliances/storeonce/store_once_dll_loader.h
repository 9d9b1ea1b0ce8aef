#pragma once

#include <boost/shared_ptr.hpp>
#include <map>
#include <string>

#include "core/text/no_case.h"

namespace storeonce {

// Loads the Catalyst client library from a directory and resolves all of its entry points at
// once: a library that lacks any of them is refused as a whole, so no call can find a hole later.
// The table is written only by the constructor, so any number of threads may look names up.
class CStoreOnceDllLoader {
public:
    // Failures (lin::CDLOpenExc of the open or of the first missing symbol) leave nothing loaded.
    explicit CStoreOnceDllLoader(const std::wstring& directory);
    ~CStoreOnceDllLoader();
    CStoreOnceDllLoader(const CStoreOnceDllLoader&) = delete;
    CStoreOnceDllLoader& operator=(const CStoreOnceDllLoader&) = delete;

    // The entry point's address, the name compared without regard to case; an unknown name fails
    // with "Function '<name>' was not found in HPE StoreOnce Catalyst Library.".
    void* GetFunction(const std::string& name) const;
    const std::wstring& GetPath() const { return m_path; }

private:
    std::wstring m_path;
    void* m_handle = nullptr;
    std::map<std::string, void*, util::SNoCaseLess> m_functions;
};

}  // namespace storeonce
