#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "appliances/ddboost/context/ddboost_lib_ctx.h"
#include "core/guid/guid.h"

namespace fslib::ddboostfs {

// The in-use mark of one cache entry. Changed by atomic exchange without the cache's mutex, since
// trackers end on any thread; that is what lets a waiting GetConnection see an entry come free.
class CDDBoostConnectionUsageFlag {
public:
    void Set();
    void Reset();
    bool IsSet() const { return m_inUse.load(); }

private:
    std::atomic<bool> m_inUse{false};
};

// One use of a connection: while it exists its entry counts as in use. It keeps its own share of
// the flag, so it may outlive the cache and the entry it was made for.
class CDDBoostConnectionTracker {
public:
    CDDBoostConnectionTracker(const guid::guid_t& connectionId,
                              boost::shared_ptr<CDDBoostConnectionUsageFlag> usageFlag);
    ~CDDBoostConnectionTracker();
    CDDBoostConnectionTracker(const CDDBoostConnectionTracker&) = delete;
    CDDBoostConnectionTracker& operator=(const CDDBoostConnectionTracker&) = delete;

    const guid::guid_t& GetConnectionId() const { return m_connectionId; }

private:
    guid::guid_t m_connectionId;
    boost::shared_ptr<CDDBoostConnectionUsageFlag> m_usageFlag;
};

// Which cached appliance connection each operation of the back-end uses: a bounded list of
// entries, each given to one user at a time. An idle entry of the same key is reused before the
// list grows, and the list grows before an idle entry of another key is replaced; with every entry
// busy callers wait in 1000 ms steps (synch::Sleep) with the mutex held. Maximum 0 turns pooling
// off: every use gets the null id, that is a new uncached connection.
class CDDBoostConnectionCache {
public:
    explicit CDDBoostConnectionCache(uint32_t maximum);
    ~CDDBoostConnectionCache();
    CDDBoostConnectionCache(const CDDBoostConnectionCache&) = delete;
    CDDBoostConnectionCache& operator=(const CDDBoostConnectionCache&) = delete;

    boost::shared_ptr<CDDBoostConnectionTracker> GetConnection(const std::wstring& storage,
                                                               const std::wstring& unit);
    // Probes the appliance by credentials while holding a slot of the pool.
    void CheckConnection(const std::wstring& storage, const std::wstring& user, const std::wstring& password,
                         int encryption);
    void Reset();

    // For tests: the keys of the entries in list order.
    std::vector<std::string> GetEntryKeys();

private:
    using entry_t = std::pair<boost::shared_ptr<ddboost::CDDBoostCachedConnection>,
                              boost::shared_ptr<CDDBoostConnectionUsageFlag>>;

    boost::shared_ptr<CDDBoostConnectionTracker> FindOrMake(const std::wstring& storage,
                                                            const std::wstring& unit);
    void RemoveUnusedConnection();  // mutex held

    boost::mutex m_mutex;
    uint32_t m_maximum;
    std::vector<entry_t> m_entries;
    std::atomic<uint32_t> m_checksInProgress{0};
};

}  // namespace fslib::ddboostfs
