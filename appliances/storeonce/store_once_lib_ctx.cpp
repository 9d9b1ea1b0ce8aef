#include "appliances/storeonce/store_once_lib_ctx.h"

#include <boost/make_shared.hpp>
#include <cstring>

#include "appliances/storeonce/catalyst_records.h"
#include "appliances/storeonce/data_connection_pool.h"
#include "appliances/storeonce/file_caches.h"
#include "appliances/storeonce/store_once_log.h"
#include "core/exc/internal_error.h"
#include "core/util/singleton_manager.h"

namespace storeonce {

std::string ReadClientVersion(const CStoreOnceApi& api) {
    OSCLT_sClientPropertiesType properties;
    std::memset(&properties, 0, sizeof(properties));
    // The status is not examined: a failed call leaves the record zero-filled, so the version is
    // empty and the check rejects it like any other unknown version.
    api.osClt_GetClientProperties(&properties);
    return GetClientVersionText(properties);
}

CStoreOnceLibCtx::CStoreOnceLibCtx()
    : m_options(boost::make_shared<CStoreOnceOptions>()),
      m_credentials(boost::make_shared<CStoreOnceCredsMngr>()),
      m_pools(boost::make_shared<connection_pool::CStoreOnceDataConnectionPoolsManager>()),
      m_weakFiles(boost::make_shared<cache::CStoreOnceWeakFilesCache>()),
      m_readFromParentFiles(boost::make_shared<cache::CStoreOnceReadFromParentFilesCache>()),
      m_payloadChecksumsDisabled(m_options->GetPayloadChecksumsDisabled()),
      m_bodyCompressionDisabled(m_options->GetBodyPayloadCompressionDisabled()),
      m_readFromParentDisabled(m_options->IsReadFromParentDisabled()) {}

CStoreOnceLibCtx::~CStoreOnceLibCtx() {
    logging::storeonce_section.Message("Destroying StoreOnceLibCtx");
}

boost::shared_ptr<CStoreOnceLibCtx> CStoreOnceLibCtx::Instance() {
    return util::CSingletonManager::GetSingleton<CStoreOnceLibCtx>();
}

boost::shared_ptr<CStoreOnceApi> CStoreOnceLibCtx::GetApi() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_api) return m_api;
    auto api = CStoreOnceApi::Create(m_options->GetDllPath());
    const std::string version = ReadClientVersion(*api);
    // Kept only once accepted: an unsupported library must fail every request alike, not only
    // the first one.
    if (m_options->IsClientVersionCheckEnabled() && version != m_options->GetClientVersion()) {
        throw exc::COrselInternalError(
            "Unsupported HPE StoreOnce Catalyst Client version. Supported version: [{}], Client version: "
            "[{}]",
            m_options->GetClientVersion(), version);
    }
    m_api = api;
    logging::storeonce_section.MessageFmt("StoreOnce library load complete. Client version: [{}]", version);
    return m_api;
}

void CStoreOnceLibCtx::SetCredentials(const std::wstring& storage, const std::wstring& store,
                                      const std::wstring& userName, const std::wstring& password) {
    m_credentials->SetCredentials(storage, store, userName, password);
}

boost::shared_ptr<CStoreOnceCredentials> CStoreOnceLibCtx::GetCredentials(const std::wstring& storage,
                                                                          const std::wstring& store) const {
    return m_credentials->GetCredentials(storage, store);
}

void CStoreOnceLibCtx::SetPayloadChecksumsDisabled(int32_t value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_payloadChecksumsDisabled = value;
}

void CStoreOnceLibCtx::SetBodyPayloadCompressionDisabled(int32_t value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bodyCompressionDisabled = value;
}

void CStoreOnceLibCtx::SetReadFromParentDisabled(bool value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_readFromParentDisabled = value;
}

}  // namespace storeonce
