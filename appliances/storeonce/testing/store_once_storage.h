#pragma once

// A stand-in appliance "so-a" with the stores of a test, credentials registered for each, and
// helpers to reach its objects by path. Header only.

#include <boost/make_shared.hpp>
#include <string>

#include "appliances/storeonce/storage_operations.h"
#include "appliances/storeonce/store_once_path.h"
#include "appliances/storeonce/testing/store_once_test_env.h"

namespace storeoncetest {

class CStoreOnceStorage : public CStoreOnceTestEnv {
public:
    explicit CStoreOnceStorage(const std::string& config = std::string()) : CStoreOnceTestEnv(config) {
        AddStore("S");
    }
    void AddStore(const std::string& store) const {
        StandIn().AddStore(store);
        storeonce::SetCredentials(L"so-a", MultiByteToWide(store), L"backup", L"s3cret-pw");
    }
    static storeonce::store_once_path_ptr Path(const std::wstring& objectPath,
                                               const std::wstring& store = L"S",
                                               const std::wstring& server = L"so-a") {
        return storeonce::CStoreOncePath::Create(server, store, objectPath);
    }
    std::string Data(const std::string& key, const std::string& store = "S") const {
        const auto bytes = StandIn().ObjectData(store, key);
        return std::string(bytes.begin(), bytes.end());
    }
};

}  // namespace storeoncetest
