#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "core/cnt/array.h"
#include "disk/core/disklib_operations.h"
#include "disk/core/vddk_api_holder.h"
#include "disk/core/vddk_operations.h"
#include "disk/ctk/ctk_tracker_cursor.h"
#include "threads/synch/stack_lock.h"

namespace disklib {

// The process-wide state of the disk library: the extension sinks that may take over opening
// disks, the hypervisor disk library interface (VDDK) with its operations provider, the names of
// the open disk connections (so that shutdown can wait for them), serialised change trackers by key,
// and shared objects by name. Keys and names compare byte by byte.
//
// Any thread. Each registry has its own lock: m_connectionsLock the connections, m_blobsLock the
// tracker blobs, m_sharedLock the shared objects, m_operationsLock the provider and the sink
// aggregate's pointer (the aggregate guards its own list). No call holds two of them, and sinks,
// the provider and the VDDK holder are called with none held. Log lines come after the lock is let go.
class CDiskLibContext {
public:
    using blob_ptr_t = boost::shared_ptr<cnt::byte_array_t>;

    // The one context of the process, made on first use and gone at exit.
    static boost::shared_ptr<CDiskLibContext> Instance();

    // A context of its own (tests); only Instance's is the one the disk opener asks.
    CDiskLibContext();
    // Shuts the hypervisor library down (Deinitialize) under the trace "Deinitializing Disk lib" on
    // "dsk"; a failure is logged ("Failed to destruct CDiskLibContext") and goes no further.
    ~CDiskLibContext();
    CDiskLibContext(const CDiskLibContext&) = delete;
    CDiskLibContext& operator=(const CDiskLibContext&) = delete;

    // ---- Hypervisor disk library
    // Keeps the two flags for the interface's creation and sets the version ("VDDK API version is
    // already set" for a second one).
    void InitVddk(uint32_t major, uint32_t minor, bool useVmcConfig, bool fipsMode);
    vddk::api::vddk_api_ptr_t GetVddkApi();
    void SetVddkOperations(const IVddkOperations::ptr_t& provider);
    IVddkOperations::ptr_t TryGetVddkOperations() const;
    // exc::runtime_exc_t "DiskLib VDDK operations not available" without a provider; so do the
    // wrappers A, B and D. C and E do nothing without one.
    IVddkOperations::ptr_t GetVddkOperations() const;
    void InvokeVddkOperationA(uint64_t value, bool first, bool second);
    void InvokeVddkOperationB(uint64_t value);
    void InvokeVddkOperationC();
    void InvokeVddkOperationD(const std::string& text, const boost::shared_ptr<void>& object);
    void InvokeVddkOperationE();
    // The provider's E, then (asked again) its C, then the interface is dropped for good.
    void Deinitialize();

    // ---- Extension sinks
    void AddOperations(const IDiskLibOperations::ptr_t& sink);
    // Removes the first registration of the same object.
    void RemoveOperations(const IDiskLibOperations::ptr_t& sink);
    boost::shared_ptr<CAggregatedDiskLibOperations> GetOperations() const;
    // As GetOperations; "Extended DiskLib operations not available" when it is empty.
    boost::shared_ptr<CAggregatedDiskLibOperations> GetExtendedOperations() const;

    // ---- Open disk connections (traced on "dsk")
    void RegisterDiskConnection(const std::string& name);
    void UnregisterDiskConnection(const std::string& name);
    // Checks every second (synch::Sleep) for up to seconds seconds, and once more after the last
    // wait, whether every connection is gone. false, with the warning
    // "CDiskLibContext::WaitAllDisksClosed() timeout occured. ", when they are not; seconds of 0 or
    // less give false at once, whatever is registered.
    bool WaitAllDisksClosed(int seconds);

    // ---- Serialised change trackers
    // "CTK tracker blob [<key>] already exists." for a key in use (the first blob stays).
    void StoreCtkTrackerBlob(const std::string& key, const blob_ptr_t& blob);
    // Walks the cursor to its end into a new blob and stores it.
    void StoreCtkTracker(const io::ctk::ctk_tracker_cursor_t::ptr_t& cursor, const std::string& key);
    // "CTK tracker blob was not found." for an absent key.
    blob_ptr_t GetCtkTrackerBlob(const std::string& key) const;
    // A new cursor replayed from the stored blob, which stays stored.
    io::ctk::ctk_tracker_cursor_t::ptr_t GetCtkTracker(const std::string& key) const;
    void RemoveCtkTrackerBlob(const std::string& key);

    // ---- Shared objects, kept by weak reference
    void SetSharedObject(const std::string& name, const boost::shared_ptr<void>& object);
    // Empty when the name is absent or its object is gone (the entry stays).
    boost::shared_ptr<void> FindSharedObject(const std::string& name) const;
    void RemoveSharedObject(const std::string& name);

private:
    bool m_useVmcConfig = false;  // guarded by m_operationsLock
    bool m_fipsMode = false;      // guarded by m_operationsLock
    vddk::api::CVddkApiHolder m_vddk;
    IVddkOperations::ptr_t m_vddkOperations;  // guarded by m_operationsLock
    synch::stack_mutex_t m_connectionsLock{"disk library's connections"};
    std::set<std::string> m_connections;  // guarded by m_connectionsLock
    mutable synch::stack_recursive_mutex_t m_blobsLock{"disk library's blobs"};
    std::map<std::string, blob_ptr_t> m_trackerBlobs;  // guarded by m_blobsLock
    mutable synch::stack_recursive_mutex_t m_sharedLock{"disk library's shared objects"};
    std::map<std::string, boost::weak_ptr<void>> m_sharedObjects;  // guarded by m_sharedLock
    mutable synch::stack_mutex_t m_operationsLock{"disk library's operation list"};
    boost::shared_ptr<CAggregatedDiskLibOperations> m_operations;  // never empty
};

}  // namespace disklib
