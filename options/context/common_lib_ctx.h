#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "core/guid/guid.h"
#include "core/text/str.h"
#include "options/context/files_access_permissions.h"
#include "options/context/reader_writer_factory.h"

namespace io {
// The connection pool of the I/O layer; the context only lists and hands out pools.
class io_dev_pool_t;
}  // namespace io

// The process-wide context of the shared libraries: the files-access policy, connection pools by
// id, reader/writer factories by type name, a set of GUIDs and a few process-wide switches.
// CCommonLibCtx::Instance makes it on first use and installs its files-access policy as the check
// that the file code of the lower layers runs before it touches a path.
//
// Threads: any thread may call any operation. m_lock guards the policy, the ratio and the flag;
// m_poolLock (recursive) guards the pools and the GUIDs; the switches are atomics. The factory
// table has no lock: register factories before other threads look them up.
class CCommonLibCtx {
public:
    static constexpr uint32_t kMaxSearchedPoolId = 0x7FFFFFFE;

    // The single context, created on the first call (a constructor that throws leaves nothing
    // behind, and the next call tries again).
    static boost::shared_ptr<CCommonLibCtx> Instance();

    // A context of its own; only Instance's context is the one the file code consults.
    CCommonLibCtx();
    ~CCommonLibCtx();
    CCommonLibCtx(const CCommonLibCtx&) = delete;
    CCommonLibCtx& operator=(const CCommonLibCtx&) = delete;

    // Runs the current policy on the path under m_lock; its exception passes to the caller.
    void CheckFilesAccess(const util::str_t& path);
    // Replaces the policy (not empty).
    void SetFilesAccessPermissions(const boost::shared_ptr<security::IFilesAccessPermissions>& permissions);

    void EnableRestrictedMode() { m_restrictedMode.store(true); }
    bool IsRestrictedModeEnabled() const { return m_restrictedMode.load(); }
    void DisableNonPrefixPaths() { m_nonPrefixPathsDisabled.store(true); }
    bool AreNonPrefixPathsDisabled() const { return m_nonPrefixPathsDisabled.load(); }
    double GetRatio() const;
    void SetRatio(double ratio);
    bool GetFlag() const;
    void SetFlag(bool flag);
    bool GetIgnoreRehydrationErrors() const { return m_ignoreRehydrationErrors.load(); }
    // Turning the switch on is logged as a warning each time.
    void SetIgnoreRehydrationErrors(bool ignore);

    // Pool ids: the lowest id without an entry, from 1 (or from startId) up to kMaxSearchedPoolId.
    uint32_t FindFreePoolId();
    uint32_t FindFreePoolId(uint32_t startId);
    bool IsPoolIdFree(uint32_t id);
    // The context keeps weak references: a pool lives as long as its creators hold it.
    void SetPool(uint32_t id, const boost::weak_ptr<io::io_dev_pool_t>& pool);
    uint32_t AddPool(uint32_t startId, const boost::shared_ptr<io::io_dev_pool_t>& pool);
    // Chooses an id (0 when useDefaultId, else the first free one from startId) and runs the
    // creator with it under the pool lock, so the id stays free for it.
    int32_t CreatePool(uint32_t startId, bool useDefaultId, const std::function<int32_t(uint32_t)>& creator);
    boost::shared_ptr<io::io_dev_pool_t> GetPool(uint32_t id);
    // Empties the pool table (the pools themselves are not touched).
    void DestroyPools();

    void AddGuid(const guid::guid_t& guid);
    bool HasGuid(const guid::guid_t& guid);

    // Registers the factory under every type name it reports, replacing earlier ones.
    void RegisterReaderWriterFactory(const boost::shared_ptr<IReaderWriterFactory>& factory);
    boost::shared_ptr<IReaderWriterFactory> GetReaderWriterFactory(const std::string& typeName) const;

private:
    mutable std::mutex m_lock;
    std::map<std::string, boost::shared_ptr<IReaderWriterFactory>> m_factories;
    std::recursive_mutex m_poolLock;
    std::map<uint32_t, boost::weak_ptr<io::io_dev_pool_t>> m_pools;
    std::set<guid::guid_t> m_guids;
    boost::shared_ptr<security::IFilesAccessPermissions> m_filesAccessPermissions;
    std::atomic<bool> m_restrictedMode{false};
    std::atomic<bool> m_nonPrefixPathsDisabled{false};
    double m_ratio = 1.0;
    bool m_flag = false;
    std::atomic<bool> m_ignoreRehydrationErrors{false};
};
