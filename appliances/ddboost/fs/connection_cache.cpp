/*
 * Lends pooled appliance connections by handing out trackers, which carry a connection id and hold
 * the entry's usage flag set. GetConnection takes the mutex and leaves the choice of entry to
 * FindOrMake; ending the tracker clears the flag without the mutex, so the entry is idle for the
 * next scan. CheckConnection stores no entry but counts against the same maximum while its probe
 * runs. With a nonzero maximum, entries plus running checks stay at or below it, since both grow
 * under the mutex after comparing the sum.
 */
#include "appliances/ddboost/fs/connection_cache.h"

#include <boost/thread/lock_guard.hpp>
#include <set>

#include "appliances/ddboost/storage/storage_operations.h"
#include "core/exc/internal_error.h"
#include "core/exc/rethrow.h"
#include "core/text/encoding.h"
#include "fs/log/fs_log_section.h"
#include "threads/synch/timing.h"

namespace fslib::ddboostfs {

namespace {

constexpr int32_t kBusyWaitMs = 1000;

template <class T>
const boost::shared_ptr<T>& NotNull(const boost::shared_ptr<T>& pointer, const char* typeName) {
    // Runs in the tracker's initializer list, so a null flag is refused before the constructor
    // body dereferences it.
    if (!pointer) throw exc::COrselInternalError("%1 is null", std::string(typeName));
    return pointer;
}

}  // namespace

void CDDBoostConnectionUsageFlag::Set() {
    // The exchange tests and sets in one step, so of two racing callers one gets the exception;
    // the flag stays set for the first.
    if (m_inUse.exchange(true))
        throw exc::COrselInternalError("DDboost connection usage flag was already set.");
}

void CDDBoostConnectionUsageFlag::Reset() {
    if (!m_inUse.exchange(false))
        throw exc::COrselInternalError("Failed to set DDboost connection usage flag.");
}

CDDBoostConnectionTracker::CDDBoostConnectionTracker(const guid::guid_t& connectionId,
                                                     boost::shared_ptr<CDDBoostConnectionUsageFlag> usageFlag)
    : m_connectionId(connectionId),
      m_usageFlag(NotNull(usageFlag, "boost::shared_ptr<fslib::ddboostfs::CDDBoostConnectionUsageFlag>")) {
    // If this throws, the object was not constructed and its destructor does not run, so the flag
    // remains set for the tracker that already holds it.
    m_usageFlag->Set();
}

CDDBoostConnectionTracker::~CDDBoostConnectionTracker() {
    try {
        // Reset throws on a flag that is already clear, and an exception leaving a destructor
        // would end the process, so it is logged here instead.
        m_usageFlag->Reset();
    } catch (const std::exception& e) {
        fs_section.Error("~CDDBoostConnectionTracker", e);
    }
}

CDDBoostConnectionCache::CDDBoostConnectionCache(uint32_t maximum) : m_maximum(maximum) {
    fs_section.MessageFmt("DDBoost connection cache pool was created. Maximum connections in the pool: [%1]",
                          maximum);
}

CDDBoostConnectionCache::~CDDBoostConnectionCache() = default;

boost::shared_ptr<CDDBoostConnectionTracker> CDDBoostConnectionCache::GetConnection(
    const std::wstring& storage, const std::wstring& unit) {
    // Held through the waits in FindOrMake, so Reset, GetEntryKeys and the start of
    // CheckConnection queue behind them. Ending a tracker or a check needs no mutex, which is how
    // such a wait can finish.
    boost::lock_guard<boost::mutex> lock(m_mutex);
    try {
        return FindOrMake(storage, unit);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace(
            "Failed to get ddboost connection from the connection cache. Storage: [%1], Unit: [%2]",
            WideToUtf8(storage), WideToUtf8(unit), e);
    }
}

boost::shared_ptr<CDDBoostConnectionTracker> CDDBoostConnectionCache::FindOrMake(const std::wstring& storage,
                                                                                 const std::wstring& unit) {
    // A fresh flag per call lets the tracker's Set succeed however many uncached uses overlap.
    if (m_maximum == 0)
        return boost::make_shared<CDDBoostConnectionTracker>(
            guid::guid_t(), boost::make_shared<CDDBoostConnectionUsageFlag>());
    const std::string key = ddboost::CDDBoostLibCtx::Instance()->GetCacheKey(storage, unit);
    for (;;) {
        std::set<guid::guid_t> candidates;
        for (entry_t& entry : m_entries) {
            if (entry.second->IsSet()) continue;
            if (entry.first->GetKey() == key)
                return boost::make_shared<CDDBoostConnectionTracker>(entry.first->GetConnectionId(),
                                                                     entry.second);
            candidates.insert(entry.first->GetConnectionId());
        }
        // A pair is stored only once both its connection and its flag exist, so a failure leaves
        // the list as it was.
        if (m_entries.size() + m_checksInProgress.load() < m_maximum) {
            auto flag = boost::make_shared<CDDBoostConnectionUsageFlag>();
            auto connection = boost::make_shared<ddboost::CDDBoostCachedConnection>(key);
            m_entries.emplace_back(connection, flag);
            return boost::make_shared<CDDBoostConnectionTracker>(connection->GetConnectionId(), flag);
        }
        if (!candidates.empty()) {
            // The set is ordered, so the idle entry with the lowest id is replaced, whatever its
            // place in the list.
            const guid::guid_t first = *candidates.begin();
            for (entry_t& entry : m_entries) {
                if (entry.second->IsSet() || entry.first->GetConnectionId() != first) continue;
                auto connection = boost::make_shared<ddboost::CDDBoostCachedConnection>(key);
                auto flag = boost::make_shared<CDDBoostConnectionUsageFlag>();
                // Assigned after both new objects exist, so a failed connection leaves the old
                // entry in place; the new one takes over its list position.
                entry = entry_t(connection, flag);
                return boost::make_shared<CDDBoostConnectionTracker>(connection->GetConnectionId(), flag);
            }
        }
        synch::Sleep(kBusyWaitMs);
    }
}

void CDDBoostConnectionCache::RemoveUnusedConnection() {
    for (;;) {
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (it->second->IsSet()) continue;
            // Erasing invalidates the iterator, hence the immediate return.
            m_entries.erase(it);
            return;
        }
        synch::Sleep(kBusyWaitMs);
    }
}

void CDDBoostConnectionCache::CheckConnection(const std::wstring& storage, const std::wstring& user,
                                              const std::wstring& password, int encryption) {
    try {
        {
            boost::lock_guard<boost::mutex> lock(m_mutex);
            if (m_maximum != 0 && m_entries.size() + m_checksInProgress.load() >= m_maximum)
                RemoveUnusedConnection();
            // Counted before the mutex is released, so a GetConnection that follows sees the slot
            // as taken while the probe runs unlocked.
            ++m_checksInProgress;
        }
        // Gives the slot back on return and on exception alike. It runs without the mutex, so the
        // count is atomic and a waiting GetConnection rereads it each round.
        struct check_end_t {
            std::atomic<uint32_t>& count;
            ~check_end_t() { --count; }
        } checkEnd{m_checksInProgress};
        ddboost::AccessByCredentials(storage, user, password, encryption);
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to check ddboost connection. Storage: [%1]", WideToUtf8(storage), e);
    }
}

void CDDBoostConnectionCache::Reset() {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    fs_section.Message("Resetting ddboost connection cache");
    // Drops busy entries as well; running checks keep their count.
    m_entries.clear();
}

std::vector<std::string> CDDBoostConnectionCache::GetEntryKeys() {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    std::vector<std::string> keys;
    for (const entry_t& entry : m_entries)
        keys.push_back(entry.first->GetKey());
    return keys;
}

}  // namespace fslib::ddboostfs
