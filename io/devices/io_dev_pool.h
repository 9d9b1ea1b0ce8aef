#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/cnt/flags.h"
#include "core/guid/guid.h"
#include "io/devices/io_dev.h"

namespace io {

// Open connection devices under their GUIDs, each an ordinary data connection or the one that carries
// control traffic (the "TCP connections pool"). Callers pick them by id or kind, or carve out a
// sub-pool. The context and flags are handed in by the creator and only kept, returned and copied
// into sub-pools. Held through boost::shared_ptr.
//
// Any thread: every operation on the entries holds m_lock (recursive) from start to end. The devices
// themselves are not locked.
class io_dev_pool_t {
public:
    enum EDevKind : int32_t { enTransport = 0, enTrafficControl = 1 };
    using context_ptr_t = boost::shared_ptr<void>;
    using dev_ptr_t = boost::shared_ptr<io_dev_t>;

    io_dev_pool_t(const context_ptr_t& context, const cnt::CFlags& flags);
    io_dev_pool_t(const io_dev_pool_t&) = delete;
    io_dev_pool_t& operator=(const io_dev_pool_t&) = delete;

    context_ptr_t GetContext() const { return m_context; }
    const cnt::CFlags& GetFlags() const { return m_flags; }
    // "transport", "traffic control", else "unknown".
    static std::string KindToString(int32_t kind);

    // Inserts the entry, or replaces kind and device of the entry with that id.
    void AddDevice(const guid::guid_t& id, const dev_ptr_t& device, int32_t kind);
    // The device of the first entry of the kind in id order, or an empty pointer.
    dev_ptr_t FindDevice(int32_t kind) const;
    dev_ptr_t GetTrafficControlDevice() const { return FindDevice(enTrafficControl); }
    size_t CountDevices(int32_t kind) const;
    // Append in id order; out is not cleared.
    void GetDevices(std::vector<dev_ptr_t>& out, int32_t kind) const;
    void GetIds(std::vector<guid::guid_t>& out, int32_t kind) const;
    // True when every id is in the pool (also for an empty set).
    bool ContainsAll(const std::set<guid::guid_t>& ids) const;
    // Removes the first traffic-control entry in id order, if there is one.
    void RemoveTrafficControlDevice();
    void Clear();
    // A new pool with this pool's context and flags sharing the devices of the ids. An id that is not
    // here fails with "TCP connections pool does not contain connection with ID '<{guid}>'." and
    // nothing is made.
    boost::shared_ptr<io_dev_pool_t> CreateSubPool(const std::set<guid::guid_t>& ids) const;

private:
    struct entry_t {
        int32_t kind;
        dev_ptr_t device;
    };
    using lock_t = boost::lock_guard<boost::recursive_mutex>;

    context_ptr_t m_context;
    cnt::CFlags m_flags;
    mutable boost::recursive_mutex m_lock;
    std::map<guid::guid_t, entry_t> m_entries;  // guarded by m_lock
};

}  // namespace io
