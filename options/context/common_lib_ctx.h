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
class CCoutMultiplexor;
namespace message {
class CMessageDeserializationContext;
}
}  // namespace io

namespace crypto {
// The store of the key sets the agent's components work with; the context only holds it.
class CRuntimeKeyStore;
}  // namespace crypto

// Where a network share is mounted locally: share paths written with Delimiter map to MountPoint;
// EnableLog writes a line for every share path mapped through the entry.
struct SLinuxPathMapping {
    bool EnableLog = false;
    char Delimiter = '/';
    std::string MountPoint;
};

// The process-wide context of the shared libraries: the standard-output multiplexor, the runtime
// key store, the message factories, the files-access policy, connection pools by id (a default
// pool under id 0), reader/writer factories by type name, a set of GUIDs, path prefixes and share
// paths with the rules for restricted threads, and a few process-wide switches.
// CCommonLibCtx::Instance makes it on first use and installs its files-access policy as the check
// that the file code of the lower layers runs before it touches a path.
//
// Threads: any thread may call any operation. m_lock guards the policy, the ratio and the flag;
// m_poolLock (recursive) guards the pools and the GUIDs; m_prefixLock (recursive) the prefix table
// and m_shareLock (recursive) the share table, always taken in that order when both are held; the
// switches are atomics; the multiplexor, key store and message context are set once. The factory
// table has no lock: register factories before other threads look them up.
class CCommonLibCtx {
public:
    static constexpr uint32_t kMaxSearchedPoolId = 0x7FFFFFFE;

    // Runs the multiplexor's Clear when a context goes; a seam for tests of a failing Clear.
    using multiplexor_clear_t = void (*)(io::CCoutMultiplexor&);
    // Installs clear (nullptr: the multiplexor's own Clear) and returns the one before.
    static multiplexor_clear_t SetMultiplexorClear(multiplexor_clear_t clear);

    // The single context, created on the first call (a constructor that throws leaves nothing
    // behind, and the next call tries again).
    static boost::shared_ptr<CCommonLibCtx> Instance();

    // A context of its own; only Instance's context is the one the file code consults.
    CCommonLibCtx();
    ~CCommonLibCtx();
    CCommonLibCtx(const CCommonLibCtx&) = delete;
    CCommonLibCtx& operator=(const CCommonLibCtx&) = delete;

    // Shared members: a holder keeps them alive after the context is gone.
    boost::shared_ptr<io::CCoutMultiplexor> GetCoutMultiplexor() const { return m_coutMultiplexor; }
    boost::shared_ptr<crypto::CRuntimeKeyStore> GetRuntimeKeyStore() const { return m_keyStore; }
    boost::shared_ptr<io::message::CMessageDeserializationContext> GetMessageDeserializationContext() const {
        return m_deserializationContext;
    }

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

    // Restricted mode. A thread is restricted while the mode is on and its thread context does not
    // mark it unrestricted; such a thread may use only paths that a registered prefix or target
    // covers and the in-memory and cloud back-ends, and never a path with a ".." component.
    bool IsCurrentThreadRestricted() const;
    // True when a component of the path (split at "/" and "\") is "..".
    static bool HasPathTraversal(const std::string& path);
    // Whether the calling thread may use the path.
    bool IsPathAllowed(const std::string& path);

    // Prefixes. A prefix or target covers a path that begins with it (any letter case) where the
    // rest is empty or starts with a separator, or where the prefix itself ends with "://" or a
    // separator; an empty text covers nothing.
    void SetPathForPrefix(const std::string& prefix, const std::string& path);
    // Registers the path as a target under a fresh "dummy://{GUID}" prefix, so restricted threads
    // may open it.
    void RegisterDummyPrefix(const std::wstring& path);
    // The alias must begin with "clouddisk://".
    void SetCloudVmAlias(const std::string& alias, const std::string& path);
    // Replaces the longest prefix that covers the path by its target (setting *resolved) and maps
    // the outcome through the share table; restricted threads are refused paths they may not use.
    std::string ResolvePath(const std::string& path, bool* resolved);
    std::string ResolvePath(const std::string& path);
    std::wstring ResolvePath(const std::wstring& path);

    // Share paths.
    void SetLinuxPathsMapping(const std::string& sharePath, const std::string& mountPoint, char delimiter,
                              bool enableLog);
    bool IsLinuxPathsMappingSet();
    // The local path of a share path, through the entry whose share path covers it (an entry before
    // the shorter ones it extends). Once mappings exist, an uncovered share path (nfs3://, nfs41://
    // or two backslashes) fails; any other path is returned unchanged.
    std::string GetNativeLinuxMountPoint(const std::string& sharePath);
    std::wstring GetNativeLinuxMountPoint(const std::wstring& sharePath);
    // The share path of a local path below a mount point; the reverse of GetNativeLinuxMountPoint.
    std::string GetSharePathForAbsolutePath(const std::string& path);
    std::wstring GetSharePathForAbsolutePath(const std::wstring& path);
    // Moves the part of path after head (from the first fromDelimiter on) below target, written
    // with toDelimiter; the target alone when nothing follows head.
    static std::string RebasePath(const std::string& path, const std::string& head, char fromDelimiter,
                                  const std::string& target, char toDelimiter);

private:
    mutable std::mutex m_lock;
    std::map<std::string, boost::shared_ptr<IReaderWriterFactory>> m_factories;
    std::recursive_mutex m_poolLock;
    std::map<uint32_t, boost::weak_ptr<io::io_dev_pool_t>> m_pools;
    boost::shared_ptr<io::io_dev_pool_t> m_defaultPool;  // owns the pool listed under id 0
    std::set<guid::guid_t> m_guids;
    boost::shared_ptr<io::CCoutMultiplexor> m_coutMultiplexor;
    boost::shared_ptr<crypto::CRuntimeKeyStore> m_keyStore;
    boost::shared_ptr<io::message::CMessageDeserializationContext> m_deserializationContext;
    boost::shared_ptr<security::IFilesAccessPermissions> m_filesAccessPermissions;
    mutable std::recursive_mutex m_prefixLock;
    mutable std::recursive_mutex m_shareLock;
    std::map<std::string, std::string> m_prefixes;                 // guarded by m_prefixLock
    std::map<std::string, SLinuxPathMapping> m_linuxPathMappings;  // guarded by m_shareLock
    std::atomic<bool> m_restrictedMode{false};
    std::atomic<bool> m_nonPrefixPathsDisabled{false};
    double m_ratio = 1.0;
    bool m_flag = false;
    std::atomic<bool> m_ignoreRehydrationErrors{false};
};
