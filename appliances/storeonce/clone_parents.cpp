/*
 * Keeps a set of object keys in step with the secondary sessions open on one primary connection.
 * Open does nothing for a key already held; otherwise it makes room if needed, opens and checks
 * the session, and then records the key. Unless read-only, an eviction and the destructor flush
 * and reposition the primary session before closing; Close and CloseAll called directly do not.
 */
#include "appliances/storeonce/clone_parents.h"

#include "appliances/storeonce/data_connection.h"
#include "appliances/storeonce/store_once_log.h"
#include "core/exc/runtime_exc.h"
#include "core/format/format_message.h"

namespace storeonce {

CStoreOnceCloneParents::CStoreOnceCloneParents(boost::shared_ptr<IStoreOnceDataConnection> connection,
                                               uint32_t maximum, bool readOnly)
    : m_connection(std::move(connection)), m_maximum(maximum), m_readOnly(readOnly) {}

CStoreOnceCloneParents::~CStoreOnceCloneParents() {
    if (m_keys.empty()) return;
    // An exception that left a destructor would end the program, so it is logged here instead.
    try {
        if (!m_readOnly) FlushAndSeekToClone();
        CloseAll();
    } catch (const std::exception& e) {
        logging::storeonce_section.Error(e);
    }
}

void CStoreOnceCloneParents::FlushAndSeekToClone() {
    uint64_t size = 0;
    m_connection->Flush(size);
    m_connection->SeekToCloneExtents(size, false, 1);
}

void CStoreOnceCloneParents::Open(const std::wstring& key) {
    if (m_keys.count(key) != 0) return;
    // With no room at all there is nothing to evict: an empty set cannot make room.
    if (m_maximum == 0)
        throw exc::runtime_exc_t(
            FormatMessage("The server allows no secondary data sessions. Primary data session: [{}]",
                          m_connection->GetDescription()));
    // The first key in sort order goes, not the oldest: with a maximum of 2 and "a" and "b" open,
    // opening "c" closes "a".
    if (m_keys.size() >= m_maximum) {
        logging::storeonce_section.Message("Switching clone parent");
        if (!m_readOnly) FlushAndSeekToClone();
        const auto first = m_keys.begin();
        m_connection->CloseSecondarySession(*first);
        m_keys.erase(first);
    }
    m_connection->OpenSecondarySession(key);
    uint64_t unused = 0;
    m_connection->CheckParentWIPManifest(key, unused);
    // Recorded last, so if opening throws, no later Close or CloseAll tries to close that key.
    m_keys.insert(key);
    logging::storeonce_section.MessageFmt(
        "New secondary session has been opened. Primary data session: [{}], Secondary session number: [{}]",
        m_connection->GetDescription(), m_keys.size());
}

void CStoreOnceCloneParents::Close(const std::wstring& key) {
    const auto found = m_keys.find(key);
    if (found == m_keys.end()) return;
    // Passes the stored spelling, which may differ in letter case from `key`, and does so before
    // erase destroys it.
    m_connection->CloseSecondarySession(*found);
    m_keys.erase(found);
    logging::storeonce_section.MessageFmt(
        "Secondary session has been closed. Primary data session: [{}], Secondary session number: [{}]",
        m_connection->GetDescription(), m_keys.size());
}

void CStoreOnceCloneParents::CloseAll() {
    for (const std::wstring& key : m_keys)
        m_connection->CloseSecondarySession(key);
    m_keys.clear();
    logging::storeonce_section.MessageFmt(
        "All secondary data sessions were closed. Primary data session: [{}]",
        m_connection->GetDescription());
}

}  // namespace storeonce
