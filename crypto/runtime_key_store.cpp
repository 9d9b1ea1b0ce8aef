#include "crypto/runtime_key_store.h"

#include <boost/make_shared.hpp>
#include <cstring>

#include "core/codec/base64.h"
#include "core/exc/runtime_exc.h"

namespace crypto {

namespace {

const CKeySetId& RequireId(const key_set_id_ptr& id) {
    if (!id) throw exc::runtime_exc_t("Key set ID is not specified.");
    return *id;
}

}  // namespace

key_set_ptr CRuntimeKeyStore::FindKeySet(const CKeySetId& id) const {
    lock_t lock(m_mutex);
    const auto found = m_sets.find(id);
    return found == m_sets.end() ? key_set_ptr() : found->second;
}

key_set_ptr CRuntimeKeyStore::FindKeySet(const std::string& base64Id) const {
    std::vector<char> bytes;
    try {
        bytes = Base64Decode(base64Id);
    } catch (const std::exception&) {
        return key_set_ptr();  // a text that is no identifier names no key set
    }
    if (bytes.size() != CKeySetId::kSize) return key_set_ptr();
    SRawKeySetId raw;
    std::memcpy(raw.bytes.data(), bytes.data(), CKeySetId::kSize);
    return FindKeySet(CKeySetId(raw));
}

key_set_ptr CRuntimeKeyStore::FindKeySet(const key_set_id_ptr& id) const {
    return FindKeySet(RequireId(id));
}

key_set_ptr CRuntimeKeyStore::GetKeySet(const CKeySetId& id) const {
    key_set_ptr set = FindKeySet(id);
    if (!set) throw exc::runtime_exc_t("Key set (id: '%1') doesn't exist in runtime store.", id.ToString());
    return set;
}

key_set_ptr CRuntimeKeyStore::GetKeySet(const key_set_id_ptr& id) const {
    return GetKeySet(RequireId(id));
}

void CRuntimeKeyStore::AddKeySet(const CKeySet& keySet) {
    lock_t lock(m_mutex);
    key_set_ptr copy = keySet.Clone();
    const key_set_id_ptr id = copy->GetId();
    m_sets[*id] = copy;
}

void CRuntimeKeyStore::AddKeySet(const key_set_ptr& keySet) {
    if (!keySet) throw exc::runtime_exc_t("Key set is not specified.");
    AddKeySet(*keySet);
}

void CRuntimeKeyStore::AddKeySets(const CKeySetCollection& keySets) {
    lock_t lock(m_mutex);
    for (const key_set_ptr& set : keySets)
        AddKeySet(set);
}

void CRuntimeKeyStore::RemoveKeySets(const std::vector<key_set_id_ptr>& ids) {
    for (const key_set_id_ptr& id : ids)
        RequireId(id);
    lock_t lock(m_mutex);
    for (const key_set_id_ptr& id : ids)
        m_sets.erase(*id);
}

void CRuntimeKeyStore::RemoveAllKeySets() {
    lock_t lock(m_mutex);
    m_sets.clear();
}

void CRuntimeKeyStore::GetKeySets(std::vector<key_set_ptr>& keySets) const {
    lock_t lock(m_mutex);
    for (const auto& entry : m_sets)
        keySets.push_back(entry.second->Clone());
}

void CRuntimeKeyStore::GetKeySetsOfRole(EKeySetRole role, std::vector<key_set_ptr>& keySets) const {
    lock_t lock(m_mutex);
    for (const auto& entry : m_sets)
        if (entry.second->GetRole() == role) keySets.push_back(entry.second);
}

void CRuntimeKeyStore::GetKeySetIds(std::vector<std::string>& ids) const {
    lock_t lock(m_mutex);
    for (const auto& entry : m_sets)
        ids.push_back(entry.first.ToString());
}

void CRuntimeKeyStore::SetPolicy(CCryptoPolicy& slot, const CCryptoPolicy& policy) {
    lock_t lock(m_mutex);
    slot = policy;
}

CCryptoPolicy CRuntimeKeyStore::GetPolicy(const CCryptoPolicy& slot) const {
    lock_t lock(m_mutex);
    return slot;
}

void CRuntimeKeyStore::SetPolicy1(const CCryptoPolicy& policy) {
    SetPolicy(m_policy1, policy);
}
void CRuntimeKeyStore::SetPolicy2(const CCryptoPolicy& policy) {
    SetPolicy(m_policy2, policy);
}
void CRuntimeKeyStore::SetPolicy3(const CCryptoPolicy& policy) {
    SetPolicy(m_policy3, policy);
}
CCryptoPolicy CRuntimeKeyStore::GetPolicy1() const {
    return GetPolicy(m_policy1);
}
CCryptoPolicy CRuntimeKeyStore::GetPolicy2() const {
    return GetPolicy(m_policy2);
}
CCryptoPolicy CRuntimeKeyStore::GetPolicy3() const {
    return GetPolicy(m_policy3);
}

runtime_key_store_ptr CRuntimeKeyStore::Clone() const {
    lock_t lock(m_mutex);
    // Nobody else sees the new store until it is returned: it is filled without its lock.
    auto copy = boost::make_shared<CRuntimeKeyStore>();
    for (const auto& entry : m_sets)
        copy->m_sets.emplace(entry.first, entry.second->Clone());
    copy->m_policy1 = m_policy1;
    copy->m_policy2 = m_policy2;
    copy->m_policy3 = m_policy3;
    return copy;
}

}  // namespace crypto
