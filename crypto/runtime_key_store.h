#pragma once

#include <boost/shared_ptr.hpp>
#include <mutex>
#include <string>
#include <vector>

#include "crypto/crypto_policy.h"
#include "crypto/key_set.h"
#include "crypto/key_set_collection.h"

namespace crypto {

class CRuntimeKeyStore;
using runtime_key_store_ptr = boost::shared_ptr<CRuntimeKeyStore>;

// The in-memory store of the key sets that the process works with, by identifier, and three crypto
// policy slots beside them. The process context holds one; Clone makes independent ones. Nothing is
// persisted.
//
// The store only ever keeps copies of the key sets it is given (CKeySet::Clone: the keys and repair
// records themselves stay shared), so later changes to a caller's key set object do not reach it;
// lookups hand out the stored object itself.
//
// Any thread may call it: m_mutex (recursive, so one operation may call another) guards the map and
// the policies. Lock order: the store's lock before a key set's, never the reverse.
class CRuntimeKeyStore {
public:
    CRuntimeKeyStore() = default;
    CRuntimeKeyStore(const CRuntimeKeyStore&) = delete;
    CRuntimeKeyStore& operator=(const CRuntimeKeyStore&) = delete;

    key_set_ptr FindKeySet(const CKeySetId& id) const;
    // The Base64 text of the 16 identifier bytes; any other text (empty, not Base64, another length)
    // finds nothing.
    key_set_ptr FindKeySet(const std::string& base64Id) const;
    // An empty pointer fails with "Key set ID is not specified.".
    key_set_ptr FindKeySet(const key_set_id_ptr& id) const;
    // None fails with "Key set (id: '<id>') doesn't exist in runtime store.".
    key_set_ptr GetKeySet(const CKeySetId& id) const;
    key_set_ptr GetKeySet(const key_set_id_ptr& id) const;

    // Stores a copy under its identifier, replacing any entry with that identifier.
    void AddKeySet(const CKeySet& keySet);
    // An empty pointer fails with "Key set is not specified.".
    void AddKeySet(const key_set_ptr& keySet);
    // In collection order; a later set with the same identifier replaces an earlier one.
    void AddKeySets(const CKeySetCollection& keySets);
    // Identifiers without an entry are ignored; an empty pointer in the list fails before anything
    // is removed.
    void RemoveKeySets(const std::vector<key_set_id_ptr>& ids);
    // The policies stay.
    void RemoveAllKeySets();

    // The lists are appended to, in identifier order: copies of every set; the stored sets of a role
    // themselves; the identifiers' texts.
    void GetKeySets(std::vector<key_set_ptr>& keySets) const;
    void GetKeySetsOfRole(EKeySetRole role, std::vector<key_set_ptr>& keySets) const;
    void GetKeySetIds(std::vector<std::string>& ids) const;

    void SetPolicy1(const CCryptoPolicy& policy);
    void SetPolicy2(const CCryptoPolicy& policy);
    void SetPolicy3(const CCryptoPolicy& policy);
    CCryptoPolicy GetPolicy1() const;
    CCryptoPolicy GetPolicy2() const;
    CCryptoPolicy GetPolicy3() const;

    // A new store with copies of every set under the same identifiers and the three policies (their
    // targets shared).
    runtime_key_store_ptr Clone() const;

private:
    using lock_t = std::lock_guard<std::recursive_mutex>;
    void SetPolicy(CCryptoPolicy& slot, const CCryptoPolicy& policy);
    CCryptoPolicy GetPolicy(const CCryptoPolicy& slot) const;

    mutable std::recursive_mutex m_mutex;
    key_set_map_t m_sets;
    CCryptoPolicy m_policy1;
    CCryptoPolicy m_policy2;
    CCryptoPolicy m_policy3;
};

}  // namespace crypto
