#pragma once

#include <boost/shared_ptr.hpp>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "core/text/no_case.h"

namespace storeonce {

// A user name and password for one object store. The password is wiped from memory when the
// record goes; it is never written to a log or an exception text.
class CStoreOnceCredentials {
public:
    CStoreOnceCredentials(std::wstring userName, std::wstring password);
    ~CStoreOnceCredentials();
    CStoreOnceCredentials(const CStoreOnceCredentials&) = delete;
    CStoreOnceCredentials& operator=(const CStoreOnceCredentials&) = delete;

    const std::wstring& GetUserName() const { return m_userName; }
    const std::wstring& GetPassword() const { return m_password; }

private:
    std::wstring m_userName;
    std::wstring m_password;
};

// The credentials registered per (storage, object store). Both names are compared without regard
// to letter case, each on its own: joining them into one text would let the storage "a-b" with
// store "c" and the storage "a" with store "b-c" share an entry, and so one appliance's password
// reach another. Any thread; m_mutex guards the map.
class CStoreOnceCredsMngr {
public:
    // Replaces what was stored for an equal pair.
    void SetCredentials(const std::wstring& storage, const std::wstring& store, const std::wstring& userName,
                        const std::wstring& password);
    // Fails with "Credentials for object store '<store>' on storage '<storage>' was not found.".
    boost::shared_ptr<CStoreOnceCredentials> GetCredentials(const std::wstring& storage,
                                                            const std::wstring& store) const;

private:
    using key_t = std::pair<std::wstring, std::wstring>;

    mutable std::recursive_mutex m_mutex;
    std::map<key_t, boost::shared_ptr<CStoreOnceCredentials>, util::SNoCaseLess> m_credentials;
};

}  // namespace storeonce
