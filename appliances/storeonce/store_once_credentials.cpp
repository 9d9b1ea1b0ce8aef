#include "appliances/storeonce/store_once_credentials.h"

#include <boost/make_shared.hpp>

#include "core/exc/runtime_exc.h"
#include "core/text/encoding.h"
#include "core/util/secure_zero.h"

namespace storeonce {

namespace {

void Wipe(std::wstring& text) {
    util::SecureZero(text.data(), text.size() * sizeof(wchar_t));
}

}  // namespace

CStoreOnceCredentials::CStoreOnceCredentials(std::wstring userName, std::wstring password)
    : m_userName(std::move(userName)), m_password(std::move(password)) {}

CStoreOnceCredentials::~CStoreOnceCredentials() {
    Wipe(m_password);
    Wipe(m_userName);
}

void CStoreOnceCredsMngr::SetCredentials(const std::wstring& storage, const std::wstring& store,
                                         const std::wstring& userName, const std::wstring& password) {
    auto record = boost::make_shared<CStoreOnceCredentials>(userName, password);
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // erase first: operator[] would keep the first spelling of the names as the key
    m_credentials.erase(key_t(storage, store));
    m_credentials.emplace(key_t(storage, store), std::move(record));
}

boost::shared_ptr<CStoreOnceCredentials> CStoreOnceCredsMngr::GetCredentials(
    const std::wstring& storage, const std::wstring& store) const {
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        const auto found = m_credentials.find(key_t(storage, store));
        if (found != m_credentials.end()) return found->second;
    }
    throw exc::runtime_exc_t("Credentials for object store '%1' on storage '%2' was not found.",
                             WideToMultiByte(store), WideToMultiByte(storage));
}

}  // namespace storeonce
