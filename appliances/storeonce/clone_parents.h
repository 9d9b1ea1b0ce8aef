#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <set>
#include <string>

#include "core/text/no_case.h"

namespace storeonce {

class IStoreOnceDataConnection;

// The secondary sessions (on other objects of the store, by object key) open beside one primary
// data session, at most the server's maximum at a time: opening one more closes the first in
// order. Keys compare without regard to letter case. No lock of its own: its file calls it under
// the file's mutex.
class CStoreOnceCloneParents {
public:
    CStoreOnceCloneParents(boost::shared_ptr<IStoreOnceDataConnection> connection, uint32_t maximum,
                           bool readOnly);
    // Unless read-only, flushes and seeks to clone first; failures are logged, never thrown.
    ~CStoreOnceCloneParents();
    CStoreOnceCloneParents(const CStoreOnceCloneParents&) = delete;
    CStoreOnceCloneParents& operator=(const CStoreOnceCloneParents&) = delete;

    // A server that allows no secondary session at all fails with exc::runtime_exc_t "The server
    // allows no secondary data sessions. Primary data session: [<description>]".
    void Open(const std::wstring& key);
    void Close(const std::wstring& key);
    void CloseAll();
    bool IsEmpty() const { return m_keys.empty(); }
    bool IsFull() const { return m_keys.size() >= m_maximum; }

private:
    // Flush into s, then position the session to clone at s.
    void FlushAndSeekToClone();

    boost::shared_ptr<IStoreOnceDataConnection> m_connection;
    uint32_t m_maximum;
    bool m_readOnly;
    std::set<std::wstring, util::SNoCaseLess> m_keys;
};

}  // namespace storeonce
