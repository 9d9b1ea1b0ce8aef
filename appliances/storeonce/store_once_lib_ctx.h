#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <mutex>
#include <string>

#include "appliances/storeonce/store_once_api.h"
#include "appliances/storeonce/store_once_credentials.h"
#include "appliances/storeonce/store_once_options.h"

namespace storeonce {

namespace connection_pool {
class CStoreOnceDataConnectionPoolsManager;
}
namespace cache {
class CStoreOnceWeakFilesCache;
class CStoreOnceReadFromParentFilesCache;
}  // namespace cache

// The one process-wide object of the StoreOnce client: the options, the credentials registered
// per object store, the Catalyst library (loaded on the first request and checked for the
// supported client version) and the switches that storage operations change at run time.
//
// Any thread. m_mutex (not recursive: nothing under it may come back here) is held for the whole
// of GetApi, the load included, so concurrent first requests load the library once; it also
// orders the setters. The switches are atomics read without it. The options never change after
// creation; the credentials manager has a lock of its own.
class CStoreOnceLibCtx {
public:
    CStoreOnceLibCtx();
    ~CStoreOnceLibCtx();
    CStoreOnceLibCtx(const CStoreOnceLibCtx&) = delete;
    CStoreOnceLibCtx& operator=(const CStoreOnceLibCtx&) = delete;

    // The process-wide instance (util::CSingletonManager), made on first request.
    static boost::shared_ptr<CStoreOnceLibCtx> Instance();

    const boost::shared_ptr<CStoreOnceOptions>& GetOptions() const { return m_options; }

    // The loaded library. The first request loads it from the options' directory and accepts it
    // only when its client version is the configured one (unless the check is switched off);
    // until a request succeeds, every request tries again and fails alike.
    boost::shared_ptr<CStoreOnceApi> GetApi();

    void SetCredentials(const std::wstring& storage, const std::wstring& store, const std::wstring& userName,
                        const std::wstring& password);
    boost::shared_ptr<CStoreOnceCredentials> GetCredentials(const std::wstring& storage,
                                                            const std::wstring& store) const;

    // 1 means disabled; 0 and 2 (the default) both mean enabled.
    int32_t GetPayloadChecksumsDisabled() const { return m_payloadChecksumsDisabled.load(); }
    int32_t GetBodyPayloadCompressionDisabled() const { return m_bodyCompressionDisabled.load(); }
    bool IsReadFromParentDisabled() const { return m_readFromParentDisabled.load(); }
    void SetPayloadChecksumsDisabled(int32_t value);
    void SetBodyPayloadCompressionDisabled(int32_t value);
    void SetReadFromParentDisabled(bool value);

    // Whether data sessions to Fibre Channel servers are bounded across processes.
    const boost::shared_ptr<connection_pool::CStoreOnceDataConnectionPoolsManager>&
    GetDataConnectionPoolsManager() const {
        return m_pools;
    }
    // The caches of open files (file_caches.h).
    const boost::shared_ptr<cache::CStoreOnceWeakFilesCache>& GetWeakFilesCache() const {
        return m_weakFiles;
    }
    const boost::shared_ptr<cache::CStoreOnceReadFromParentFilesCache>& GetReadFromParentFilesCache() const {
        return m_readFromParentFiles;
    }

private:
    std::mutex m_mutex;
    boost::shared_ptr<CStoreOnceOptions> m_options;
    boost::shared_ptr<CStoreOnceCredsMngr> m_credentials;
    boost::shared_ptr<connection_pool::CStoreOnceDataConnectionPoolsManager> m_pools;
    boost::shared_ptr<cache::CStoreOnceWeakFilesCache> m_weakFiles;
    boost::shared_ptr<cache::CStoreOnceReadFromParentFilesCache> m_readFromParentFiles;
    boost::shared_ptr<CStoreOnceApi> m_api;  // guarded by m_mutex
    std::atomic<int32_t> m_payloadChecksumsDisabled;
    std::atomic<int32_t> m_bodyCompressionDisabled;
    std::atomic<bool> m_readFromParentDisabled;
};

// The client version that the library's client-properties call reports: the record's leading
// counted text (empty when the call fails, which leaves the record zero-filled).
std::string ReadClientVersion(const CStoreOnceApi& api);

}  // namespace storeonce
