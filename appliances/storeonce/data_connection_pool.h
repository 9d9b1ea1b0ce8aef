#pragma once

#include <atomic>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "appliances/storeonce/store_once_path.h"

namespace synch {
class CNamedSemaphore;
}

namespace storeonce::connection_pool {

// Whether data sessions to Catalyst-over-Fibre-Channel servers are bounded, and by how many. One
// per library context; off until enabled, and never off again. Any thread: the limit is written
// before the switch, and both are atomics read without a lock.
class CStoreOnceDataConnectionPoolsManager {
public:
    // Logs "Enabling fc data connection pool. Connections limit: [<n>]"; a new limit counts from
    // the next time a server's semaphore is made.
    void Enable(uint32_t connectionsLimit);
    boost::optional<uint32_t> GetLimit() const;

private:
    std::atomic<bool> m_enabled{false};
    std::atomic<uint32_t> m_limit{0};
};

// The cross-process count of one server's data sessions.
class CStoreOnceDataConnectionPool {
public:
    explicit CStoreOnceDataConnectionPool(boost::shared_ptr<synch::CNamedSemaphore> semaphore);
    // Takes a unit within the time, else exc::COrselInternalError "Timeout for
    // StoreOnceDataConnectionPool wait has expired. Timeout (msec): [<ms>]".
    void Wait(uint32_t timeoutMs);
    void Release();

private:
    boost::shared_ptr<synch::CNamedSemaphore> m_semaphore;
};

// The name of a server's semaphore: the server name with every byte (of its UTF-8 form) outside
// [A-Za-z0-9._-] written as "%XX", so no name can add a "/" or other separator to the shared-memory
// path; a name whose encoded form is too long for one keeps its first 128 characters, then "~" and
// the SHA-256 of the whole name in hex, so distinct servers never share a count.
std::wstring PoolSemaphoreName(const std::wstring& server);

// The unit of the pool that one data connection holds for its whole life. Used by the connection's
// own thread only.
class CDataConnectionPoolSlot {
public:
    CDataConnectionPoolSlot() = default;
    ~CDataConnectionPoolSlot() { Unlock(); }
    CDataConnectionPoolSlot(const CDataConnectionPoolSlot&) = delete;
    CDataConnectionPoolSlot& operator=(const CDataConnectionPoolSlot&) = delete;

    // Takes a unit when the path's server is a Fibre Channel server and the pools are enabled; may
    // wait up to the option StoreOnceDataConnectionPoolWaitTimeoutSec. Failures carry "Failed to
    // locking data connection pool. Path: [<log text>]".
    void Lock(const CStoreOncePath& path);
    // Gives the unit back when one is held; a failure is logged, never thrown.
    void Unlock() noexcept;
    bool IsHeld() const { return m_held; }

private:
    bool m_held = false;
    boost::shared_ptr<CStoreOnceDataConnectionPool> m_pool;
};

}  // namespace storeonce::connection_pool
