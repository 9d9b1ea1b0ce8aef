#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "core/guid/guid.h"

namespace synch::watchdog {
class CWatchdogThread;
}

namespace ddboost {

class CDDBoostConnection;
class CDDBoostCredsMngr;
class CDDBoostDllApi;
class CDDBoostInstance;
class CDDBoostOptions;
class IDDBoostFileReadPool;

// The one process-wide object through which DD Boost code reaches the client library. It owns,
// made on first need, the entry-point table (which loads the library), the library instance and
// a watchdog; and the credentials store, the options, the shared read pool and a registry of
// connection caches, each mapping a cache id to one connection opened on first use. The null
// cache id stands for "no cache": an operation with it gets a connection of its own.
//
// Threads: any thread. The recursive mutex guards the lazy members' creation, the registry, the
// read pool and the read-ahead flag; lazy members are read without it once made. Lock order: a
// cached connection's mutex, then this mutex, then the credentials store's. A cached connection
// is opened under this mutex; uncached ones outside it.
class CDDBoostLibCtx {
public:
    // The process-wide context, made on first call through the singleton manager.
    static boost::shared_ptr<CDDBoostLibCtx> Instance();
    // Drops the process's reference: the context dies with its last holder, and the next
    // Instance makes a new one.
    static void Release();

    CDDBoostLibCtx();
    // Releases the watchdog, every cached connection, the instance, the table (unloading the
    // library when that was its last holder) and the read pool; failures are only logged.
    ~CDDBoostLibCtx();
    CDDBoostLibCtx(const CDDBoostLibCtx&) = delete;
    CDDBoostLibCtx& operator=(const CDDBoostLibCtx&) = delete;

    // Lazy members: a creation that fails leaves the member empty for the next call to retry.
    boost::shared_ptr<CDDBoostDllApi> GetApi();
    boost::shared_ptr<synch::watchdog::CWatchdogThread> GetWatchdog();
    // Made with "DDBoostLib" and DDBoostLogLevel.
    boost::shared_ptr<CDDBoostInstance> GetInstance();
    boost::shared_ptr<CDDBoostOptions> GetOptions() const { return m_options; }

    // Stores the credentials of a storage unit (encryption type 0 unless given).
    void SetCredentials(const std::wstring& storage, const std::wstring& unit, const std::wstring& userName,
                        const std::wstring& password, int32_t encryptionType = 0);

    // The key under which connections to a storage are pooled: the storage in the locale's
    // multibyte form, "_" and the lower-case hexadecimal SHA-256 of the unit's stored user name
    // taken as little-endian 32-bit code units. The unit only finds the credentials, so units
    // sharing a user share a key; the password takes no part.
    std::string GetCacheKey(const std::wstring& storage, const std::wstring& unit);

    // A new registered cache id, logged with the number of caches.
    guid::guid_t CreateConnectionCache();
    // Unregisters the id and drops its connection; an unknown id changes nothing.
    void RemoveConnectionCache(const guid::guid_t& id);
    // The null id: a new connection (CreateConnection). A registered id: its connection, opened
    // on first use with the storage and unit given then. Otherwise "Connection with cache id
    // '<id>' was not found.".
    boost::shared_ptr<CDDBoostConnection> GetConnection(const std::wstring& storage, const std::wstring& unit,
                                                        const guid::guid_t& id);
    // A new connection with the stored credentials of the unit ("Credentials for storage unit
    // <unit> on storage <storage> was not found." otherwise), its DD OS checked.
    boost::shared_ptr<CDDBoostConnection> CreateConnection(const std::wstring& storage,
                                                           const std::wstring& unit);
    // A new connection to the storage with these credentials and no unit, without the DD OS
    // check (the caller runs it).
    boost::shared_ptr<CDDBoostConnection> ConnectWithCredentials(const std::wstring& storage,
                                                                 const std::wstring& userName,
                                                                 const std::wstring& password,
                                                                 int32_t encryptionType);

    void DisableReadAheadCache();
    // True when DDBoostIsReadAheadForceDisabled is set or DisableReadAheadCache was called.
    bool IsReadAheadDisabled() const;

    void SetReadPool(boost::shared_ptr<IDDBoostFileReadPool> pool);
    boost::shared_ptr<IDDBoostFileReadPool> GetReadPool() const;

    // The number of registered cache ids.
    size_t GetConnectionCacheCount() const;

private:
    mutable std::recursive_mutex m_mutex;
    boost::shared_ptr<CDDBoostDllApi> m_api;
    boost::shared_ptr<synch::watchdog::CWatchdogThread> m_watchdog;
    boost::shared_ptr<CDDBoostInstance> m_instance;
    boost::shared_ptr<CDDBoostCredsMngr> m_credentials;
    boost::shared_ptr<CDDBoostOptions> m_options;
    std::map<guid::guid_t, boost::shared_ptr<CDDBoostConnection>> m_caches;
    boost::shared_ptr<IDDBoostFileReadPool> m_readPool;
    std::atomic<bool> m_readAheadDisabled{false};
};

// The process-wide context's entry-point table (loading the library on first need).
boost::shared_ptr<CDDBoostDllApi> GetContextApi();

// One registered cache id of the context, unregistered (and its connection dropped) when the
// holder dies. It keeps the context alive. Shared; any thread.
class CDDBoostConnCacheHolder {
public:
    // Registers a new id with the process-wide context.
    static boost::shared_ptr<CDDBoostConnCacheHolder> Create();
    CDDBoostConnCacheHolder(boost::shared_ptr<CDDBoostLibCtx> context, const guid::guid_t& id);
    // A failure to unregister is logged as "Failed to close DDBoost connection cache [<id>].".
    ~CDDBoostConnCacheHolder();
    CDDBoostConnCacheHolder(const CDDBoostConnCacheHolder&) = delete;
    CDDBoostConnCacheHolder& operator=(const CDDBoostConnCacheHolder&) = delete;

    const guid::guid_t& GetId() const { return m_id; }

private:
    boost::shared_ptr<CDDBoostLibCtx> m_context;
    guid::guid_t m_id;
};

// A cache key's connection id, renewed after it has been idle longer than
// DDBoostCachedConnectionReopenTimeoutSec, so that a connection left idle is reopened. Any thread;
// its own mutex is taken before the context's.
class CDDBoostCachedConnection {
public:
    // Wall-clock nanoseconds since 1970, through a seam for tests.
    using clock_t = int64_t (*)();
    static void SetClock(clock_t clock);

    explicit CDDBoostCachedConnection(std::string key);

    const std::string& GetKey() const { return m_key; }
    // The current holder's id; a first call, or one after more than the idle time-out since the
    // last, makes a new holder first (the old one's id is unregistered when no one else holds it).
    guid::guid_t GetConnectionId();

private:
    std::mutex m_mutex;
    std::string m_key;
    boost::shared_ptr<CDDBoostConnCacheHolder> m_holder;
    int64_t m_idleTimeoutMs;
    int64_t m_lastUse = 0;
};

}  // namespace ddboost
