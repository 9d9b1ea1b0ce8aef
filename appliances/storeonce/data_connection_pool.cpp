/*
 * Bounds the number of data sessions open to one Fibre Channel server across processes, using a
 * named semaphore whose name is derived from the server's name. A slot's Lock asks the library
 * context's manager for the limit, creates the semaphore object, waits for a unit and keeps the
 * pool until Unlock. Servers of other kinds, and all servers while the pools are disabled, pass
 * through with the slot left unheld.
 */
#include "appliances/storeonce/data_connection_pool.h"

#include <boost/make_shared.hpp>
#include <limits>

#include "appliances/storeonce/store_once_lib_ctx.h"
#include "appliances/storeonce/store_once_log.h"
#include "core/exc/internal_error.h"
#include "core/exc/rethrow.h"
#include "core/format/format_message.h"
#include "core/text/encoding.h"
#include "crypto/alglib/sha2.h"
#include "logging/trace.h"
#include "threads/synch/named_semaphore.h"

namespace storeonce::connection_pool {

namespace {

// Leaves room for the "/" in front and the lock object's "_mutex" behind within NAME_MAX.
constexpr std::size_t kMaximumNameLength = 200;
// A shortened name has at most 128 + 1 + 64 = 193 characters, which stays within the 200 allowed
// above.
constexpr std::size_t kKeptPrefixLength = 128;

// Takes an unsigned char so that UTF-8 bytes from 0x80 up fall outside each range and get encoded.
bool IsPlain(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

std::string HexByte(unsigned char c) {
    static const char kDigits[] = "0123456789ABCDEF";
    return {kDigits[c >> 4], kDigits[c & 0xF]};
}

}  // namespace

void CStoreOnceDataConnectionPoolsManager::Enable(uint32_t connectionsLimit) {
    logging::storeonce_section.MessageFmt("Enabling fc data connection pool. Connections limit: [{}]",
                                          connectionsLimit);
    // GetLimit tests the switch first, so storing the limit before it keeps a reader from seeing
    // the pools enabled with the initial 0.
    m_limit.store(connectionsLimit);
    m_enabled.store(true);
}

boost::optional<uint32_t> CStoreOnceDataConnectionPoolsManager::GetLimit() const {
    if (!m_enabled.load()) return boost::none;
    return m_limit.load();
}

CStoreOnceDataConnectionPool::CStoreOnceDataConnectionPool(
    boost::shared_ptr<synch::CNamedSemaphore> semaphore)
    : m_semaphore(std::move(semaphore)) {}

void CStoreOnceDataConnectionPool::Wait(uint32_t timeoutMs) {
    // TimedWait takes an int; without the cap, a timeout above 2147483647 would turn negative.
    const int wait = static_cast<int>(std::min<uint32_t>(timeoutMs, std::numeric_limits<int>::max()));
    if (!m_semaphore->TimedWait(wait))
        throw exc::COrselInternalError(
            "Timeout for StoreOnceDataConnectionPool wait has expired. Timeout (msec): [{}]", timeoutMs);
}

void CStoreOnceDataConnectionPool::Release() {
    m_semaphore->UnlockRead();
}

std::wstring PoolSemaphoreName(const std::wstring& server) {
    const std::string utf8 = WideToUtf8(server);
    std::string encoded;
    for (const unsigned char c : utf8)
        encoded += IsPlain(c) ? std::string(1, static_cast<char>(c)) : "%" + HexByte(c);
    // Measures the encoded form, where one byte may take three characters: 67 slashes alone
    // already give 201.
    if (encoded.size() > kMaximumNameLength) {
        uint8_t digest[alglib::sha2::kSha256DigestSize];
        alglib::sha2::Sha256OneShot(utf8.data(), static_cast<uint32_t>(utf8.size()), digest);
        encoded.resize(kKeptPrefixLength);
        // A cut "%XX" would leave a stray "%": cut before it.
        const std::size_t percent = encoded.rfind('%');
        // Each "%" starts a triple, as a literal one is itself written "%25". With "COFC-a" and
        // many slashes the last "%" lies at 126; 126 + 3 exceeds 128, so the name is cut to 126.
        if (percent != std::string::npos && percent + 3 > encoded.size()) encoded.resize(percent);
        // A "~" in a server name is encoded as "%7E", so a shortened name cannot equal one that
        // was kept whole.
        encoded += "~";
        for (uint8_t b : digest)
            encoded += HexByte(b);
    }
    return Utf8ToWide(encoded);
}

void CDataConnectionPoolSlot::Lock(const CStoreOncePath& path) {
    m_held = false;
    try {
        if (!CStoreOncePath::IsCoFCServer(path.GetServer())) return;
        const auto ctx = CStoreOnceLibCtx::Instance();
        const boost::optional<uint32_t> limit = ctx->GetDataConnectionPoolsManager()->GetLimit();
        if (!limit) return;
        logging::trace_t trace(logging::storeonce_section,
                               FormatMessage("Locking data connection pool. Path: [{}]", path.ToLogString()));
        const uint32_t timeoutMs = ctx->GetOptions()->GetDataConnectionPoolWaitTimeoutMs();
        const int initial = static_cast<int>(std::min<uint32_t>(*limit, std::numeric_limits<int>::max()));
        auto pool = boost::make_shared<CStoreOnceDataConnectionPool>(
            synch::CNamedSemaphore::Create(PoolSemaphoreName(path.GetServer()), initial));
        pool->Wait(timeoutMs);
        // Held only once the unit is ours: a failed wait has nothing to give back.
        m_pool = pool;
        m_held = true;
        trace.Leave();
    } catch (const std::exception& e) {
        exc::RethrowWithTrace("Failed to locking data connection pool. Path: [{}]", path.ToLogString(), e);
    }
}

void CDataConnectionPoolSlot::Unlock() noexcept {
    if (!m_held) return;
    try {
        // If this throws, the slot is still cleared below, so the destructor does not try the
        // release again.
        m_pool->Release();
    } catch (const std::exception& e) {
        logging::storeonce_section.ErrorFmt("Failed to unlock StoreOnce data connection pool. Error: [{}]",
                                            e.what());
    }
    m_held = false;
    m_pool.reset();
}

}  // namespace storeonce::connection_pool
