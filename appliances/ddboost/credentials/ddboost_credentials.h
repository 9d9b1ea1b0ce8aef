#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "core/text/no_case.h"

namespace ddboost {

// One set of credentials for a storage unit: user name, password and encryption type (0 plain,
// 1 and 2 through the connection configuration record). Never changed once made, so any thread
// may read a shared one. The password is wiped from memory when the object goes.
class CDDBoostCredentials {
public:
    CDDBoostCredentials(std::wstring userName, std::wstring password, int32_t encryptionType);
    ~CDDBoostCredentials();
    CDDBoostCredentials(const CDDBoostCredentials&) = delete;
    CDDBoostCredentials& operator=(const CDDBoostCredentials&) = delete;

    // An encryption type other than 0, 1 and 2 fails with "Unknown DDBoost encryption type: <type>".
    static boost::shared_ptr<CDDBoostCredentials> Create(const std::wstring& userName,
                                                         const std::wstring& password,
                                                         int32_t encryptionType);

    const std::wstring& GetUserName() const { return m_userName; }
    const std::wstring& GetPassword() const { return m_password; }
    int32_t GetEncryptionType() const { return m_encryptionType; }

private:
    std::wstring m_userName;
    std::wstring m_password;
    int32_t m_encryptionType;
};

// Fails with "Unknown DDBoost encryption type: <type>" unless the type is 0, 1 or 2.
void CheckEncryptionType(int32_t encryptionType);

// The process's credentials by storage and unit. The key is the pair, each name compared without
// regard to case, so "dd01"/"SU1" and "DD01"/"su1" are one entry while "a-b"/"c" and "a"/"b-c"
// stay two. Entries are only added or replaced. Both operations run under the store's recursive
// mutex; the credentials handed out stay valid after a later replacement.
class CDDBoostCredsMngr {
public:
    static boost::shared_ptr<CDDBoostCredsMngr> Create();

    // Replaces any credentials of the pair; the entry keeps the names' case of its first setting.
    void SetCredentials(const std::wstring& storage, const std::wstring& unit, const std::wstring& userName,
                        const std::wstring& password, int32_t encryptionType);
    // "Credentials for storage unit <unit> on storage <storage> was not found." when none are set.
    boost::shared_ptr<CDDBoostCredentials> GetCredentials(const std::wstring& storage,
                                                          const std::wstring& unit) const;

private:
    using key_t = std::pair<std::wstring, std::wstring>;

    mutable std::recursive_mutex m_mutex;
    std::map<key_t, boost::shared_ptr<CDDBoostCredentials>, util::SNoCaseLess> m_credentials;
};

}  // namespace ddboost
