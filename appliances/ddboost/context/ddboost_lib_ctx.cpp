/*
 * Keeps the process-wide context of the library: it makes the function table, the watchdog and the
 * instance on first use, and opens connections with the stored credentials. A cache id stands for
 * a slot that is empty until GetConnection first fills it and that goes away with the holder that
 * created it. CDDBoostCachedConnection hands out such an id and replaces it after too long a
 * pause. One recursive mutex guards the slots and the making of lazy members; members already made
 * are read atomically without it.
 */
#include "appliances/ddboost/context/ddboost_lib_ctx.h"

#include <boost/make_shared.hpp>
#include <chrono>
#include <vector>

#include "appliances/ddboost/connection/ddboost_connection.h"
#include "appliances/ddboost/credentials/ddboost_credentials.h"
#include "appliances/ddboost/dll/ddboost_dll_api.h"
#include "appliances/ddboost/instance/ddboost_instance.h"
#include "appliances/ddboost/log/ddboost_log_section.h"
#include "appliances/ddboost/options/ddboost_options.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"
#include "core/text/encoding.h"
#include "core/util/hex_text.h"
#include "core/util/singleton_manager.h"
#include "crypto/alglib/sha2.h"
#include "logging/elapsed_time_scope.h"
#include "threads/watchdog/watchdog_thread.h"

namespace ddboost {

namespace {

using lock_t = std::lock_guard<std::recursive_mutex>;

int64_t WallClockNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Atomic because the clock can be exchanged while other threads read the time.
std::atomic<CDDBoostCachedConnection::clock_t> g_clock{&WallClockNs};

// A lazy member: read without the lock once made; made once under it.
template <class T, class Make>
boost::shared_ptr<T> GetOrMake(std::recursive_mutex& mutex, boost::shared_ptr<T>& member, Make make) {
    boost::shared_ptr<T> value = boost::atomic_load(&member);
    if (value) return value;
    lock_t lock(mutex);
    value = boost::atomic_load(&member);
    if (!value) {
        value = make();
        boost::atomic_store(&member, value);
    }
    return value;
}

}  // namespace

boost::shared_ptr<CDDBoostLibCtx> CDDBoostLibCtx::Instance() {
    return util::CSingletonManager::GetSingleton<CDDBoostLibCtx>();
}

// Drops the manager's reference; code that still holds the pointer keeps the context alive.
void CDDBoostLibCtx::Release() {
    util::CSingletonManager::RemoveSingleton<CDDBoostLibCtx>();
}

CDDBoostLibCtx::CDDBoostLibCtx()
    : m_credentials(CDDBoostCredsMngr::Create()), m_options(CDDBoostOptions::Instance()) {}

CDDBoostLibCtx::~CDDBoostLibCtx() {
    // An exception leaving a destructor would end the process, so it is logged instead.
    try {
        logging::CElapsedTimeScope scope(logging::ddboost_section, "Destroying CDDBoostLibCtx...");
        // The order follows the dependencies: cached connections were opened on the instance, and
        // the instance was created with the function table, so each goes before what it uses.
        m_watchdog.reset();
        m_caches.clear();
        m_instance.reset();
        m_api.reset();
        m_readPool.reset();
        scope.Ok();
    } catch (const std::exception& e) {
        logging::ddboost_section.Error("Failed to close DDBoost lib context", e);
    }
}

boost::shared_ptr<CDDBoostDllApi> CDDBoostLibCtx::GetApi() {
    return GetOrMake(m_mutex, m_api, [] { return CDDBoostDllApi::Create(); });
}

boost::shared_ptr<synch::watchdog::CWatchdogThread> CDDBoostLibCtx::GetWatchdog() {
    return GetOrMake(m_mutex, m_watchdog, [] { return synch::watchdog::CWatchdogThread::Create(); });
}

boost::shared_ptr<CDDBoostInstance> CDDBoostLibCtx::GetInstance() {
    // Calls GetApi while the mutex is held, which locks it a second time if the table is not made
    // yet; a plain mutex would deadlock there.
    return GetOrMake(m_mutex, m_instance, [this] {
        return CDDBoostInstance::Create("DDBoostLib", m_options->GetLogLevel(), GetApi());
    });
}

void CDDBoostLibCtx::SetCredentials(const std::wstring& storage, const std::wstring& unit,
                                    const std::wstring& userName, const std::wstring& password,
                                    int32_t encryptionType) {
    m_credentials->SetCredentials(storage, unit, userName, password, encryptionType);
}

// Joins the storage name and the SHA-256 of the user name with an underscore. The unit only
// selects the credentials and is not part of the key, so two units of one storage with the same
// user share a key.
std::string CDDBoostLibCtx::GetCacheKey(const std::wstring& storage, const std::wstring& unit) {
    std::wstring userName;
    {
        // Held just for the credentials lookup; the hashing needs no lock.
        lock_t lock(m_mutex);
        userName = m_credentials->GetCredentials(storage, unit)->GetUserName();
    }
    // The digest is over fixed little-endian units, whatever the width of wchar_t in memory.
    std::vector<uint8_t> units;
    units.reserve(userName.size() * 4);
    // Each character becomes four bytes, lowest first: 'A' gives 41 00 00 00 in hex.
    for (const wchar_t character : userName) {
        const auto code = static_cast<uint32_t>(character);
        for (int shift = 0; shift < 32; shift += 8)
            units.push_back(static_cast<uint8_t>(code >> shift));
    }
    // The hash takes a 32-bit length, so a longer input would be cut by the cast. At four bytes
    // each, 2^30 characters are the first count refused.
    if (units.size() > UINT32_MAX)
        throw exc::runtime_exc_t("User name is too long for a connection cache key: %1 characters",
                                 userName.size());
    uint8_t digest[32];
    alglib::sha2::Sha256OneShot(units.data(), static_cast<uint32_t>(units.size()), digest);
    return WideToMultiByte(storage) + "_" + util::ToHexString(digest, sizeof(digest));
}

guid::guid_t CDDBoostLibCtx::CreateConnectionCache() {
    lock_t lock(m_mutex);
    const guid::guid_t id = guid::guid_t::Create();
    // Indexing inserts the slot, and it stays empty: no connection is opened until GetConnection
    // asks for one. The number logged counts empty slots too.
    m_caches[id].reset();
    logging::ddboost_section.Message(
        FormatMessage("New connection cache was created. CacheId: [{}], Used connections: [{}]",
                      id.ToString(), m_caches.size()));
    return id;
}

void CDDBoostLibCtx::RemoveConnectionCache(const guid::guid_t& id) {
    // Declared before the lock, so it is destroyed after the lock is released, and a disconnect
    // does not run under the mutex. An unknown id removes nothing and is still logged.
    boost::shared_ptr<CDDBoostConnection> dropped;
    lock_t lock(m_mutex);
    const auto it = m_caches.find(id);
    if (it != m_caches.end()) {
        dropped = it->second;
        m_caches.erase(it);
    }
    logging::ddboost_section.Message(
        FormatMessage("Connection cache was removed. CacheId: [{}], Used connections: [{}]", id.ToString(),
                      m_caches.size()));
}

size_t CDDBoostLibCtx::GetConnectionCacheCount() const {
    lock_t lock(m_mutex);
    return m_caches.size();
}

// A null id opens a new connection on every call and caches nothing; an unknown id throws. Storage
// and unit count only while the slot is empty: afterwards the same connection is returned whatever
// names are passed.
boost::shared_ptr<CDDBoostConnection> CDDBoostLibCtx::GetConnection(const std::wstring& storage,
                                                                    const std::wstring& unit,
                                                                    const guid::guid_t& id) {
    logging::ddboost_section.Message(FormatMessage("Getting connection to storage '%1' from cache id '%2'.",
                                                   WideToMultiByteNoThrow(storage), id.ToString()));
    if (id.IsNull()) return CreateConnection(storage, unit);
    lock_t lock(m_mutex);
    const auto it = m_caches.find(id);
    if (it == m_caches.end())
        throw exc::runtime_exc_t("Connection with cache id '%1' was not found.", id.ToString());
    // Connecting happens under the lock, so two threads with the same id get one connection, and
    // other users of the mutex wait meanwhile. If it throws, the slot stays empty for the next
    // attempt.
    if (!it->second) it->second = CreateConnection(storage, unit);
    return it->second;
}

boost::shared_ptr<CDDBoostConnection> CDDBoostLibCtx::CreateConnection(const std::wstring& storage,
                                                                       const std::wstring& unit) {
    logging::ddboost_section.Message(
        FormatMessage("Creating new connection to storage '%1'.", WideToMultiByteNoThrow(storage)));
    boost::shared_ptr<CDDBoostCredentials> credentials;
    boost::shared_ptr<CDDBoostInstance> instance;
    {
        // Covers only the lookups, so a call that does not come from GetConnection connects
        // without holding the mutex.
        lock_t lock(m_mutex);
        credentials = m_credentials->GetCredentials(storage, unit);
        instance = GetInstance();
    }
    const boost::shared_ptr<CDDBoostConnection> connection =
        CDDBoostConnection::Create(instance, storage, unit, credentials->GetUserName(),
                                   credentials->GetPassword(), credentials->GetEncryptionType());
    // If the version is refused, the exception drops the only reference and the connection is
    // closed instead of handed out.
    connection->CheckDdOsCompatibility();
    return connection;
}

// Uses the credentials passed in, not the stored ones, and opens with an empty unit name. The
// connection is neither cached nor checked for its DD OS version.
boost::shared_ptr<CDDBoostConnection> CDDBoostLibCtx::ConnectWithCredentials(const std::wstring& storage,
                                                                             const std::wstring& userName,
                                                                             const std::wstring& password,
                                                                             int32_t encryptionType) {
    return CDDBoostConnection::Create(GetInstance(), storage, L"", userName, password, encryptionType);
}

void CDDBoostLibCtx::DisableReadAheadCache() {
    lock_t lock(m_mutex);
    m_readAheadDisabled = true;
    logging::ddboost_section.Message("Read ahead cache disabled.");
}

bool CDDBoostLibCtx::IsReadAheadDisabled() const {
    // Either source is enough; the option wins even if DisableReadAheadCache was never called.
    return m_options->GetIsReadAheadForceDisabled() || m_readAheadDisabled;
}

void CDDBoostLibCtx::SetReadPool(boost::shared_ptr<IDDBoostFileReadPool> pool) {
    lock_t lock(m_mutex);
    // Pairs with the atomic load in GetReadPool, which takes no lock. A reader that already got
    // the old pool keeps it alive until it lets go.
    boost::atomic_store(&m_readPool, std::move(pool));
}

boost::shared_ptr<IDDBoostFileReadPool> CDDBoostLibCtx::GetReadPool() const {
    return boost::atomic_load(&m_readPool);
}

boost::shared_ptr<CDDBoostDllApi> GetContextApi() {
    return CDDBoostLibCtx::Instance()->GetApi();
}

boost::shared_ptr<CDDBoostConnCacheHolder> CDDBoostConnCacheHolder::Create() {
    const boost::shared_ptr<CDDBoostLibCtx> context = CDDBoostLibCtx::Instance();
    const guid::guid_t id = context->CreateConnectionCache();
    return boost::make_shared<CDDBoostConnCacheHolder>(context, id);
}

// Holding the context makes the removal reach the one that has the slot, even if the singleton was
// released in between.
CDDBoostConnCacheHolder::CDDBoostConnCacheHolder(boost::shared_ptr<CDDBoostLibCtx> context,
                                                 const guid::guid_t& id)
    : m_context(std::move(context)), m_id(id) {}

CDDBoostConnCacheHolder::~CDDBoostConnCacheHolder() {
    try {
        m_context->RemoveConnectionCache(m_id);
    } catch (const std::exception& e) {
        logging::ddboost_section.Error(
            FormatMessage("Failed to close DDBoost connection cache [%1].", m_id.ToString()), e);
    }
}

void CDDBoostCachedConnection::SetClock(clock_t clock) {
    // A null clock restores the wall clock.
    g_clock.store(clock ? clock : &WallClockNs);
}

CDDBoostCachedConnection::CDDBoostCachedConnection(std::string key)
    : m_key(std::move(key)),
      m_idleTimeoutMs(
          static_cast<int64_t>(CDDBoostOptions::Instance()->GetCachedConnectionReopenTimeoutSec()) * 1000) {}

// Returns the current cache id and restarts the idle time on each call, so a connection in steady
// use keeps its id however old it is.
guid::guid_t CDDBoostCachedConnection::GetConnectionId() {
    std::lock_guard<std::mutex> lock(m_mutex);
    const int64_t now = g_clock.load()();
    const int64_t idleMs = (now - m_lastUse) / 1000000;
    // With a timeout of 60000 ms, 60000 keeps the holder and 60001 replaces it. The new slot is
    // made before the assignment drops the old holder, whose destructor removes the old slot. If
    // making it throws, the old holder and the last use time stay as they were.
    if (!m_holder || m_idleTimeoutMs < idleMs) m_holder = CDDBoostConnCacheHolder::Create();
    m_lastUse = now;
    return m_holder->GetId();
}

}  // namespace ddboost
