#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "appliances/storeonce/catalyst_entry_points.h"
#include "appliances/storeonce/store_once_dll_loader.h"

namespace storeonce {

// The Catalyst client library as one object: an operation per entry point, named as the entry
// point, that looks the address up by name and calls it with the arguments unchanged. The library
// stays loaded while any API object (and so any session holding one) exists. Any thread.
class CStoreOnceApi {
public:
    explicit CStoreOnceApi(boost::shared_ptr<CStoreOnceDllLoader> loader);

    // Loads the library from the directory; fails as the loader does.
    static boost::shared_ptr<CStoreOnceApi> Create(const std::wstring& directory);

#define ZU_CATALYST_FORWARD(ret, name, params, args)                                     \
    ret name params const {                                                              \
        return reinterpret_cast<catalyst::name##_t*>(m_loader->GetFunction(#name)) args; \
    }
    ZU_CATALYST_ENTRY_POINTS(ZU_CATALYST_FORWARD)
#undef ZU_CATALYST_FORWARD

    const CStoreOnceDllLoader& GetLoader() const {
        return *m_loader;
    }

private:
    boost::shared_ptr<CStoreOnceDllLoader> m_loader;
};

}  // namespace storeonce
