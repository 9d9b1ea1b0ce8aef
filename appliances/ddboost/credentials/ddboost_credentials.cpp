#include "appliances/ddboost/credentials/ddboost_credentials.h"

#include <boost/make_shared.hpp>

#include "core/exc/runtime_exc.h"
#include "core/text/encoding.h"
#include "core/util/secure_zero.h"

namespace ddboost {

CDDBoostCredentials::CDDBoostCredentials(std::wstring userName, std::wstring password, int32_t encryptionType)
    : m_userName(std::move(userName)), m_password(std::move(password)), m_encryptionType(encryptionType) {}

CDDBoostCredentials::~CDDBoostCredentials() {
    util::SecureZero(m_password.data(), m_password.size() * sizeof(wchar_t));
}

boost::shared_ptr<CDDBoostCredentials> CDDBoostCredentials::Create(const std::wstring& userName,
                                                                   const std::wstring& password,
                                                                   int32_t encryptionType) {
    CheckEncryptionType(encryptionType);
    return boost::make_shared<CDDBoostCredentials>(userName, password, encryptionType);
}

void CheckEncryptionType(int32_t encryptionType) {
    if (encryptionType < 0 || encryptionType > 2)
        throw exc::runtime_exc_t("Unknown DDBoost encryption type: %1", encryptionType);
}

boost::shared_ptr<CDDBoostCredsMngr> CDDBoostCredsMngr::Create() {
    return boost::make_shared<CDDBoostCredsMngr>();
}

void CDDBoostCredsMngr::SetCredentials(const std::wstring& storage, const std::wstring& unit,
                                       const std::wstring& userName, const std::wstring& password,
                                       int32_t encryptionType) {
    // Made before the map is touched, so a failure leaves it as it was.
    boost::shared_ptr<CDDBoostCredentials> credentials =
        CDDBoostCredentials::Create(userName, password, encryptionType);
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const auto it = m_credentials.find(key_t(storage, unit));
    if (it != m_credentials.end())
        it->second = std::move(credentials);
    else
        m_credentials.emplace(key_t(storage, unit), std::move(credentials));
}

boost::shared_ptr<CDDBoostCredentials> CDDBoostCredsMngr::GetCredentials(const std::wstring& storage,
                                                                         const std::wstring& unit) const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const auto it = m_credentials.find(key_t(storage, unit));
    if (it == m_credentials.end())
        throw exc::runtime_exc_t("Credentials for storage unit %1 on storage %2 was not found.",
                                 WideToMultiByteNoThrow(unit), WideToMultiByteNoThrow(storage));
    return it->second;
}

}  // namespace ddboost
